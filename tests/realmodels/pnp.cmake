# The runtime's pose solver against OpenCV's on the six points the
# head-pose stage passes, on every frame of the pinned webcam videos and the
# real photographs (pnp_frames.py finds them with the pack, in the build
# machine's python; runtime_pnp_frames compares). A cross tree leaves it out,
# and so does a sanitizer tree: its time goes to the networks in python, and
# the solver runs under the sanitizers in runtime_pnp_oracle_test.
if(CMAKE_CROSSCOMPILING OR VYN_SANITIZE OR NOT TARGET VYNTRX OR NOT TARGET opencv::calib3d)
  return()
endif()
add_executable(runtime_pnp_frames ${CMAKE_CURRENT_LIST_DIR}/pnp_frames.cpp)
target_include_directories(runtime_pnp_frames PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
target_link_libraries(runtime_pnp_frames PRIVATE VYNTRX opencv::calib3d opencv::core)
set_target_properties(runtime_pnp_frames PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
vyn_add_realmodel_test(realmodels_pnp_frames
  COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pnp_frames.py --out ${CMAKE_BINARY_DIR}/tests/pnp_frames.txt
          --check $<TARGET_FILE:runtime_pnp_frames>
  TIMEOUT 900)
