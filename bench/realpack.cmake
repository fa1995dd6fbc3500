# bench_realpack: every stage of the face core and the whole frame (stages
# in turn, side by side, and on OpenCV alone) with the real model pack, on
# scikit-image's astronaut framed as a 480 x 640 selfie. The frame is
# written into the build tree (bench/data) by selfie_frame.py; the pack is
# ./run models' (VYN_REAL_MODELS when the tree sets it).
if(TARGET vyn_core AND VYN_OPENCV)
  if(DEFINED VYN_REAL_MODELS)
    set(_vyn_realpack_models ${VYN_REAL_MODELS})
  else()
    set(_vyn_realpack_models ${CMAKE_BINARY_DIR}/models/real)
  endif()
  set(_vyn_realpack_frame ${CMAKE_BINARY_DIR}/bench/data/astronaut-selfie.ppm)
  add_custom_command(OUTPUT ${_vyn_realpack_frame}
                     COMMAND ${MODEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/selfie_frame.py ${_vyn_realpack_frame}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/selfie_frame.py ${PROJECT_SOURCE_DIR}/host/demo/photos.py
                     COMMENT "The selfie frame of bench_realpack"
                     VERBATIM)
  add_custom_target(bench_realpack_frame DEPENDS ${_vyn_realpack_frame})
  vyn_add_bench(bench_realpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_realpack.cpp LIBS vyn_core)
  target_compile_definitions(bench_realpack PRIVATE VYN_DEFAULT_REAL_MODELS="${_vyn_realpack_models}"
                                                    VYN_DEFAULT_SELFIE="${_vyn_realpack_frame}"
                                                    VYN_ORT_PEER="${CMAKE_CURRENT_LIST_DIR}/ort/ort_peer.js")
  add_dependencies(bench_realpack bench_realpack_frame)
endif()
