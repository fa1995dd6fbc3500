# Third-party dependencies, all from Debian's packages (./run setup).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)

# Debian ships OpenCV's libraries without the CMake package files for
# every module, so the parts we use are found by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(m core imgproc dnn calib3d)
  find_library(OPENCV_${m}_LIBRARY opencv_${m} REQUIRED)
  if(NOT TARGET opencv::${m})
    add_library(opencv::${m} UNKNOWN IMPORTED)
    set_target_properties(opencv::${m} PROPERTIES
      IMPORTED_LOCATION ${OPENCV_${m}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
  endif()
endforeach()

# XNNPACK (with pthreadpool, whose header xnnpack.h includes) for the
# runtime's fast path; private to libVYNTRX.
find_path(XNNPACK_INCLUDE_DIR xnnpack.h REQUIRED)
find_path(PTHREADPOOL_INCLUDE_DIR pthreadpool.h REQUIRED)
find_library(XNNPACK_LIBRARY XNNPACK REQUIRED)
find_library(PTHREADPOOL_LIBRARY pthreadpool REQUIRED)
if(NOT TARGET xnnpack::xnnpack)
  add_library(xnnpack::xnnpack UNKNOWN IMPORTED)
  set_target_properties(xnnpack::xnnpack PROPERTIES
    IMPORTED_LOCATION ${XNNPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES "${XNNPACK_INCLUDE_DIR};${PTHREADPOOL_INCLUDE_DIR}")
  add_library(xnnpack::pthreadpool UNKNOWN IMPORTED)
  set_target_properties(xnnpack::pthreadpool PROPERTIES
    IMPORTED_LOCATION ${PTHREADPOOL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${PTHREADPOOL_INCLUDE_DIR})
endif()

find_package(benchmark QUIET)
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)

find_package(Java 17 COMPONENTS Development)
find_package(JNI)
find_file(JUNIT_JAR NAMES junit4.jar PATHS /usr/share/java)
find_file(HAMCREST_JAR NAMES hamcrest-core.jar hamcrest.jar PATHS /usr/share/java)

# The stand-in models are written by Debian's python3, which has the onnx
# and numpy modules; a user's own python3 earlier on PATH may not.
find_program(MODEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MODEL_PYTHON)
  find_program(MODEL_PYTHON python3 REQUIRED)
endif()
