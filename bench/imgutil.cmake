# bench_imgutil: the image utilities against libyuv and OpenCV imgproc (the
# peers appear only here, never in the library).
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY AND TARGET opencv::imgproc)
  vyn_add_bench(bench_imgutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_imgutil.cpp
                LIBS vynEngine opencv::imgproc opencv::core ${LIBYUV_LIBRARY})
  target_include_directories(bench_imgutil PRIVATE ${PROJECT_SOURCE_DIR}/src ${LIBYUV_INCLUDE_DIR})
else()
  message(STATUS "libyuv not found: bench_imgutil skipped")
endif()
