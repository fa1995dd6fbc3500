# Face analysis core: geometry, image measures, pose, validation, the
# detection steps and the whole pipeline on the stand-in models.
if(TARGET vyn_core)
  vyn_add_unit_test(core_unit_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/core_geometry_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/core_quality_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/core_pose_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/core_validation_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/core_detection_test.cpp
    LIBS vyn_core)
endif()
