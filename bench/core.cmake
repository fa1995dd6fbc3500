# The face analysis core: brightness and clarity against the same
# computation written with OpenCV (one thread), and every stage of one
# 640 x 480 frame on the stand-in models.
if(TARGET vyn_core AND TARGET opencv::imgproc)
  vyn_add_bench(bench_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_core.cpp
                LIBS vyn_core opencv::imgproc opencv::core)
  target_compile_definitions(bench_core PRIVATE VYN_DEFAULT_MODELS="${CMAKE_BINARY_DIR}/models")
endif()
