# face_attr_probe: the engine's occlusion and quality-score stages on listed
# face crops (face_attr_probe.cpp), shared by the quality and occlusion tests.
include_guard(GLOBAL)
add_executable(face_attr_probe ${CMAKE_CURRENT_LIST_DIR}/face_attr_probe.cpp)
target_link_libraries(face_attr_probe PRIVATE vyn_core)
set_target_properties(face_attr_probe PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
