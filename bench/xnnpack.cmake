# bench_xnnpack: every model on libVYNTRX's XNNPACK path against its OpenCV
# path, one thread each, plus resident memory per loaded model.
if(TARGET VYNTRX AND VYN_XNNPACK AND VYN_OPENCV)
  include(${PROJECT_SOURCE_DIR}/tests/models/ModelGen.cmake)
  vyn_add_bench(bench_xnnpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_xnnpack.cpp LIBS VYNTRX)
  target_compile_definitions(bench_xnnpack PRIVATE VYN_BENCH_STANDINS="${VYN_MODEL_DIR}"
                             VYN_BENCH_REAL="${CMAKE_BINARY_DIR}/models/real"
                             VYN_ORT_PEER="${CMAKE_CURRENT_LIST_DIR}/ort/ort_peer.js")
  add_dependencies(bench_xnnpack vyn_models)
endif()
