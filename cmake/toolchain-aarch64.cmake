# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain
# (crossbuild-essential-arm64). scripts/arm64.sh drives it; by hand:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#         -DVYN_ARM64_SYSROOT=<folder with the arm64 libraries>
#
# The target's C library is the cross toolchain's own, under
# /usr/aarch64-linux-gnu. Everything else the target links (OpenCV and what
# it needs, GoogleTest) lives in VYN_ARM64_SYSROOT: arm64 packages unpacked
# there plus GoogleTest built for arm64, laid out like a root file system
# (usr/include, usr/lib/aarch64-linux-gnu, usr/lib/cmake). Nothing of the
# build machine's own libraries is ever searched for the target.
#
# Test programs run under qemu-aarch64 user-mode emulation, named explicitly
# because the build machine need not have binfmt_misc mounted; CMake uses the
# emulator for gtest_discover_tests and ctest runs every test through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VYN_ARM64_TRIPLE aarch64-linux-gnu)
set(VYN_ARM64_LIBC_ROOT /usr/${VYN_ARM64_TRIPLE})
set(CMAKE_C_COMPILER ${VYN_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VYN_ARM64_TRIPLE}-g++)

# Floating-point contraction is switched off for every build in the
# top-level CMakeLists.txt, so arm64 rounds exactly as x86-64 does.

# try_compile projects read this file again without the cache; hand the
# sysroot on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VYN_ARM64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH ${VYN_ARM64_LIBC_ROOT})
if(VYN_ARM64_SYSROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VYN_ARM64_SYSROOT})
endif()
# Programs (python for the stand-in models, javac, the shell) run on the
# build machine; libraries, headers and CMake packages come from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(VYN_ARM64_EMULATOR qemu-aarch64 -L ${VYN_ARM64_LIBC_ROOT})
if(VYN_ARM64_SYSROOT)
  # Unpacked packages have no ld.so.cache entry, so both the linker and the
  # emulated loader are told where they are (scripts/arm64.sh also puts the
  # blas and lapack alternatives links, which a package's postinst would
  # make, into the main library folder).
  set(VYN_ARM64_LIBDIRS
      ${VYN_ARM64_SYSROOT}/usr/lib/${VYN_ARM64_TRIPLE}
      ${VYN_ARM64_SYSROOT}/lib/${VYN_ARM64_TRIPLE})
  string(REPLACE ";" ":" _vyn_libpath "${VYN_ARM64_LIBDIRS}")
  # The linker follows the NEEDED entries of OpenCV's libraries (tbb, lapack,
  # protobuf, ...) to check for undefined symbols; -rpath-link tells it where.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_vyn_libpath}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_vyn_libpath}")
  # -E sets the variable for the emulated program only, not for qemu itself.
  list(APPEND VYN_ARM64_EMULATOR -E LD_LIBRARY_PATH=${_vyn_libpath})
  unset(_vyn_libpath)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VYN_ARM64_EMULATOR})
