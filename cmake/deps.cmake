# Third-party dependencies, all from Debian's packages (./run setup).
# Third-party dependencies of the two libraries: nlohmann/json (headers;
# give nlohmann_json_DIR where it is not installed, as in an NDK build),
# XNNPACK, and OpenCV for the runtime's second backend and the tests.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

# OpenCV's DNN module is the runtime's second backend (every model it
# reads, as the fallback and the oracle the tests compare the XNNPACK path
# with). VYN_OPENCV=OFF builds the runtime without it, as a phone takes it:
# libVYNTRX then links no OpenCV at all and runs only what XNNPACK can.
# Android and ./run dist build it off; the desktop tree keeps it. Off
# Android the tests and benchmarks still use OpenCV (calib3d's solvePnP and
# imgproc are their oracles and peers), found when present.
if(ANDROID)
  set(_vyn_opencv_default OFF)
else()
  set(_vyn_opencv_default ON)
endif()
option(VYN_OPENCV "Build the runtime's OpenCV backend (fallback and test oracle)" ${_vyn_opencv_default})
set(VYN_OPENCV_MODULES core imgproc dnn calib3d)
if(VYN_OPENCV)
  set(_vyn_opencv_required REQUIRED)
else()
  set(_vyn_opencv_required "")
endif()
set(VYN_OPENCV_FOUND OFF)
if(ANDROID OR OpenCV_DIR)
  # OpenCV's own CMake package: the Android SDK's (sdk/native/jni, static or
  # shared modules) or any full install named by OpenCV_DIR.
  if(VYN_OPENCV OR NOT ANDROID)
    find_package(OpenCV 4 ${_vyn_opencv_required} COMPONENTS ${VYN_OPENCV_MODULES})
  endif()
  if(OpenCV_FOUND)
    set(VYN_OPENCV_FOUND ON)
    foreach(m ${VYN_OPENCV_MODULES})
      if(NOT TARGET opencv::${m})
        add_library(opencv::${m} INTERFACE IMPORTED)
        set_target_properties(opencv::${m} PROPERTIES
          INTERFACE_LINK_LIBRARIES opencv_${m}
          INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
      endif()
    endforeach()
  endif()
else()
  # Debian ships OpenCV's libraries without the CMake package files for
  # every module, so the parts we use are found by hand.
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 ${_vyn_opencv_required})
  set(VYN_OPENCV_FOUND ON)
  foreach(m ${VYN_OPENCV_MODULES})
    find_library(OPENCV_${m}_LIBRARY opencv_${m} ${_vyn_opencv_required})
    if(NOT OPENCV_INCLUDE_DIR OR NOT OPENCV_${m}_LIBRARY)
      set(VYN_OPENCV_FOUND OFF)
    endif()
  endforeach()
  if(VYN_OPENCV_FOUND)
    foreach(m ${VYN_OPENCV_MODULES})
      if(NOT TARGET opencv::${m})
        add_library(opencv::${m} UNKNOWN IMPORTED)
        set_target_properties(opencv::${m} PROPERTIES
          IMPORTED_LOCATION ${OPENCV_${m}_LIBRARY}
          INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
      endif()
    endforeach()
  endif()
endif()

# XNNPACK (with pthreadpool, whose header xnnpack.h includes) for the
# runtime's fast path; private to libVYNTRX. The NDK has no XNNPACK, so an
# Android build leaves it out unless told where one is built for it.
if(ANDROID)
  set(_vyn_xnnpack_default OFF)
else()
  set(_vyn_xnnpack_default ON)
endif()
option(VYN_XNNPACK "Run models on XNNPACK where it can express them" ${_vyn_xnnpack_default})
if(VYN_XNNPACK)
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
endif()

if(NOT VYN_XNNPACK AND NOT VYN_OPENCV)
  message(FATAL_ERROR "The runtime needs a backend: VYN_XNNPACK=ON (with XNNPACK_INCLUDE_DIR, "
                      "PTHREADPOOL_INCLUDE_DIR, XNNPACK_LIBRARY and PTHREADPOOL_LIBRARY where XNNPACK "
                      "is built for the target) or VYN_OPENCV=ON")
endif()

# Off Android the JNI headers come from a JDK (src/jni), which also builds
# the Java host.
if(NOT ANDROID)
  find_package(Java 17 COMPONENTS Development)
  find_package(JNI)
endif()

# Everything below serves the tests, the Java host and the benchmarks.
if(NOT VYN_BUILD_TESTS)
  return()
endif()
find_package(GTest REQUIRED)

find_package(benchmark QUIET)
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
# Jars are the same for every target: a cross build finds them on the build
# machine, not in the target's root.
find_file(JUNIT_JAR NAMES junit4.jar PATHS /usr/share/java NO_CMAKE_FIND_ROOT_PATH)
find_file(HAMCREST_JAR NAMES hamcrest-core.jar hamcrest.jar PATHS /usr/share/java NO_CMAKE_FIND_ROOT_PATH)

# The stand-in models are written by Debian's python3, which has the onnx
# and numpy modules; a user's own python3 earlier on PATH may not.
find_program(MODEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MODEL_PYTHON)
  find_program(MODEL_PYTHON python3 REQUIRED)
endif()
