# The detection stage on the real pack's facedet_yolo.trx against the
# stand-in detector.
if(TARGET vyn_core)
  vyn_add_bench(bench_facedet SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_facedet.cpp LIBS vyn_core)
  target_compile_definitions(bench_facedet PRIVATE VYN_DEFAULT_MODELS="${CMAKE_BINARY_DIR}/models"
                                                   VYN_DEFAULT_REAL_MODELS="${CMAKE_BINARY_DIR}/models/real")
endif()
