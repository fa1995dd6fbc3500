#!/usr/bin/env bash
# Configures the project with an NDK-shaped toolchain file (android-shaped.cmake)
# and builds the JNI layer and the runtime: the parts whose headers and
# libraries an NDK build finds differently (jni.h from the compiler's
# default path, OpenCV from its CMake package). Fails when the configure
# looks for anything only a desktop build has (a JDK, GoogleTest, JUnit,
# python), registers a test, or when jni.h cannot be found unaided.
# An Android build leaves OpenCV out by default and the NDK brings no
# XNNPACK, so a configure that names neither must stop and say so; the
# build checked here asks for the OpenCV backend (VYN_OPENCV=ON).
#
#   tests/ndk/check_android_shaped.sh SOURCE_DIR WORK_DIR JDK_INCLUDE_DIR
set -euo pipefail
src=$1 work=$2 jdk=$3
rm -rf "$work"
if cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$src/tests/ndk/android-shaped.cmake" \
      "-DCMAKE_CXX_FLAGS=-isystem $jdk -isystem $jdk/linux" >"$work.nobackend.log" 2>&1; then
  echo "android-shaped configure without XNNPACK and without OpenCV succeeded: the runtime has no backend" >&2
  exit 1
fi
grep -q "The runtime needs a backend" "$work.nobackend.log" \
  || { echo "android-shaped configure without a backend failed for another reason:" >&2; cat "$work.nobackend.log" >&2; exit 1; }
rm -rf "$work"
# Unoptimised: only whether it configures and builds matters. The JDK's
# headers stand in for the NDK sysroot's jni.h: on the default
# include path (-isystem), never named to CMake.
cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$src/tests/ndk/android-shaped.cmake" \
      -DOpenCV_DIR="$src/tests/ndk/opencv" -DVYN_OPENCV=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
      "-DCMAKE_CXX_FLAGS=-isystem $jdk -isystem $jdk/linux" >"$work.configure.log" 2>&1 \
  || { cat "$work.configure.log"; exit 1; }
desktop=$(grep -E '^(GTEST_|GTest_DIR|Java_|JNI_|JAVA_|JUNIT_JAR|HAMCREST_JAR|MODEL_PYTHON|Python3_|benchmark_DIR)' \
          "$work/CMakeCache.txt" || true)
if [ -n "$desktop" ]; then
  echo "android-shaped configure looked for desktop-only tools:" >&2
  echo "$desktop" >&2
  exit 1
fi
for v in VYN_BUILD_TESTS:BOOL=OFF VYN_BUILD_BENCH:BOOL=OFF VYN_WERROR:BOOL=OFF; do
  grep -qx "$v" "$work/CMakeCache.txt" || { echo "android-shaped configure: expected $v" >&2; exit 1; }
done
tests=$(cd "$work" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "android-shaped configure registered $tests tests" >&2; exit 1; }
cmake --build "$work" -j2 --target vyn_jni VYNTRX >"$work.build.log" 2>&1 || { tail -40 "$work.build.log"; exit 1; }
echo "android-shaped: configured without desktop tools; vyn_jni and VYNTRX built"
