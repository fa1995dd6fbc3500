# bench_runtime: ImageProcess::convert against OpenCV (one thread) doing the
# same letterbox and stretch into float planes.
if(TARGET VYNTRX AND TARGET opencv::imgproc)
  vyn_add_bench(bench_runtime SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_runtime.cpp
                LIBS VYNTRX opencv::imgproc opencv::core)
endif()
