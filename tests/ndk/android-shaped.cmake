# A toolchain file shaped like the NDK's (build/cmake/android.toolchain.cmake)
# where it matters to this project, for the build machine's own compiler:
# ANDROID is set, jni.h is on the compiler's default include path (the NDK
# has it in its sysroot; here the JDK's headers stand in, given by
# tests/ndk/check_android_shaped.sh as -isystem flags), and OpenCV comes
# from its CMake package (OpenCV_DIR). The real NDK's compiler, sysroot and
# bionic are not reproduced.
set(ANDROID ON)
set(ANDROID_ABI x86_64)
