# A stand-in for the CMake package of OpenCV's Android SDK
# (sdk/native/jni/OpenCVConfig.cmake) over the build machine's OpenCV
# libraries: the same names (imported targets opencv_<module>,
# OpenCV_INCLUDE_DIRS, OpenCV_LIBS, OpenCV_VERSION), so that the project's
# use of the package is what is checked.
set(OpenCV_VERSION 4.6.0)
find_path(_vyn_cv_include opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
set(OpenCV_INCLUDE_DIRS ${_vyn_cv_include})
set(OpenCV_LIBS "")
foreach(m ${OpenCV_FIND_COMPONENTS})
  find_library(_vyn_cv_${m} opencv_${m} REQUIRED)
  if(NOT TARGET opencv_${m})
    add_library(opencv_${m} SHARED IMPORTED)
    set_target_properties(opencv_${m} PROPERTIES IMPORTED_LOCATION ${_vyn_cv_${m}}
                          INTERFACE_INCLUDE_DIRECTORIES ${_vyn_cv_include})
  endif()
  list(APPEND OpenCV_LIBS opencv_${m})
endforeach()
set(OpenCV_FOUND TRUE)
