#!/usr/bin/env bash
# scripts/arm64.sh [--all]
#
# Cross-builds the engine for 64-bit ARM Linux and runs its C++ tests under
# qemu-aarch64 user-mode emulation (./run test --arm64 calls this).
#
#   default   the tests whose programs do not load the inference runtime
#             (image utilities, records, the chain over its scripted core,
#             ...): the quick check while working on arm64 code
#   --all     every C++ test that can run on arm64: the runtime and all that
#             sits on it as well (what CI runs)
#
# Either way the whole library is cross-built, libVYNTRX.so and
# libvynEngine.so included, as a phone takes them: the runtime without its
# OpenCV backend (VYN_OPENCV=OFF), so the tests that compare the XNNPACK
# path with OpenCV's are not in this tree. OpenCV is still unpacked for the
# tests that use it as their own oracle (the pose solver's).
#
# What it needs and how it gets it:
#   - the cross compiler and qemu from Debian's packages (crossbuild-essential-arm64,
#     qemu-user), installed when missing;
#   - arm64 builds of OpenCV (core, imgproc, dnn, calib3d and what they
#     load) and nlohmann/json: Debian's arm64 packages, downloaded with
#     apt-get and unpacked into a private folder of the build tree. They are
#     not installed through dpkg: the arm64 -dev packages cannot sit beside
#     the native ones without apt removing native OpenCV (their dependency
#     chain reaches gdal, gdcm and openexr, which are not multi-arch), and
#     the runtime libraries alone, though they fit, pull libc6:arm64, which
#     must match the native libc6 version and so upgrades the build
#     machine's libc6 and systemd whenever these lag the archive. Unpacked,
#     they change nothing on the system;
#     the only system change is registering arm64 as a foreign architecture
#     so that apt can see those packages;
#   - GoogleTest built for arm64 from /usr/src/googletest into the same folder.
#
# The JVM tests that matter on the device (the face flow, the action runs,
# the card capture, the hosts that throw, a shortened stress run and the
# hand-off rounds: those marked EMULATED in tests/jvm) run on Debian's arm64
# OpenJDK 17, unpacked into the same private folder and run under qemu (see
# fetch_target_jvm); in the default mode they are left out with the other
# tests above the runtime. Benchmarks are left out: time under emulation
# says nothing about the device.
#
# Environment: VYN_ARM64_BUILD (default build-arm64), VYN_JOBS (default nproc),
# VYN_ARM64_NO_TESTS=1 (build only).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${VYN_ARM64_BUILD:-$ROOT/build-arm64}
DEPS=$BUILD/_deps
SYSROOT=$DEPS/sysroot
JOBS=${VYN_JOBS:-$(nproc 2>/dev/null || echo 2)}
TRIPLE=aarch64-linux-gnu
TOOLCHAIN=$ROOT/cmake/toolchain-aarch64.cmake

ALL=0
for arg in "$@"; do
  case "$arg" in
    --all) ALL=1 ;;
    *) echo "usage: scripts/arm64.sh [--all]" >&2; exit 2 ;;
  esac
done

# Tools that run on the build machine.
HOST_PACKAGES=(crossbuild-essential-arm64 qemu-user googletest cmake)

# arm64 packages unpacked into the private sysroot: the OpenCV modules the
# runtime uses with their headers, XNNPACK with pthreadpool and cpuinfo, and the libraries their NEEDED entries
# name that the cross toolchain does not bring (it has libc, libm, libgcc_s
# and libstdc++ already). check_closure below fails loudly if this list ever
# falls short of what the libraries load.
TARGET_PACKAGES=(
  libopencv-core406 libopencv-imgproc406 libopencv-dnn406
  libopencv-calib3d406 libopencv-features2d406 libopencv-flann406
  libopencv-core-dev libopencv-imgproc-dev libopencv-dnn-dev
  libopencv-calib3d-dev libopencv-features2d-dev libopencv-flann-dev
  libtbb12 libtbbmalloc2 libprotobuf32 zlib1g
  liblapack3 libblas3 libgfortran5
  libglx0 libglvnd0 libx11-6 libxcb1 libxau6 libxdmcp6 libbsd0 libmd0
  libxnnpack0 libxnnpack-dev libpthreadpool0 libpthreadpool-dev libcpuinfo0
)
# Architecture-independent, unpacked as well so the sysroot is complete.
TARGET_ALL_PACKAGES=(nlohmann-json3-dev)

T0=$(date +%s)
say() { echo "arm64: $*"; }

# ---------------------------------------------------------------- packages

SUDO=""
need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "arm64: need root (or sudo) for: $*" >&2; exit 1; }
    SUDO=sudo
  fi
}

# apt_retry CMD...: runs an apt command; while another process holds the
# dpkg or lists lock, waits and tries again (for up to 20 minutes).
apt_retry() {
  local out rc tries=0
  while :; do
    set +e
    out=$(DEBIAN_FRONTEND=noninteractive $SUDO "$@" -o DPkg::Lock::Timeout=60 2>&1)
    rc=$?
    set -e
    if [ $rc -eq 0 ]; then
      return 0
    fi
    if grep -qiE 'could not get lock|unable to acquire|is another process using it' <<<"$out" && [ $tries -lt 40 ]; then
      tries=$((tries + 1))
      say "apt is busy (another process holds its lock), waiting"
      sleep 30
      continue
    fi
    printf '%s\n' "$out" | tail -20 >&2
    return $rc
  done
}

UPDATED=0
apt_update_once() {
  [ $UPDATED -eq 1 ] && return 0
  need_root apt-get update
  say "apt-get update"
  apt_retry apt-get update -qq
  UPDATED=1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_host_tools() {
  local missing=()
  for p in "${HOST_PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  need_root "${missing[*]}"
  apt_update_once
  say "installing ${missing[*]}"
  apt_retry apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

target_package_names() {
  local p
  for p in "${TARGET_PACKAGES[@]}"; do echo "$p:arm64"; done
  for p in "${TARGET_ALL_PACKAGES[@]}"; do echo "$p"; done
}

# The candidate version of every target package, one "name version" a line
# ("(none)" for a package apt does not know); the sysroot is unpacked anew
# when it changes.
target_versions() {
  # shellcheck disable=SC2046
  apt-cache policy $(target_package_names) 2>/dev/null |
    awk '/^[^ ]/ { name = $1; sub(/:$/, "", name) } /Candidate:/ { print name, $2 }' |
    sort >"$DEPS/versions.tmp"
  local p
  for p in $(target_package_names); do
    grep -q "^$p " "$DEPS/versions.tmp" || echo "$p (none)"
  done
  cat "$DEPS/versions.tmp"
  rm -f "$DEPS/versions.tmp"
}

fetch_target_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    need_root dpkg --add-architecture arm64
    say "registering arm64 as a foreign architecture (no arm64 package gets installed)"
    $SUDO dpkg --add-architecture arm64
    UPDATED=0
    apt_update_once
  fi
  if ! apt-cache show libopencv-core406:arm64 >/dev/null 2>&1; then
    apt_update_once
  fi
  local want
  want=$(target_versions)
  if grep -q ' $\| (none)$' <<<"$want"; then
    apt_update_once
    want=$(target_versions)
  fi
  if [ -f "$SYSROOT/.packages" ] && [ "$(cat "$SYSROOT/.packages")" = "$want" ]; then
    return 0
  fi
  say "downloading and unpacking $(wc -l <<<"$want") arm64 packages"
  rm -rf "$DEPS/debs" "$SYSROOT"
  mkdir -p "$DEPS/debs" "$SYSROOT"
  # apt downloads as its unprivileged user where it can write the folder.
  chmod 0777 "$DEPS/debs" 2>/dev/null || true
  # shellcheck disable=SC2046
  if ! (cd "$DEPS/debs" && apt_retry apt-get download $(target_package_names)); then
    # A stale package list names versions the archive no longer has.
    UPDATED=0
    apt_update_once
    want=$(target_versions)
    # shellcheck disable=SC2046
    (cd "$DEPS/debs" && apt_retry apt-get download $(target_package_names))
  fi
  local deb
  for deb in "$DEPS/debs"/*.deb; do
    dpkg-deb -x "$deb" "$SYSROOT"
  done
  # What the postinst scripts of libblas3 and liblapack3 would do through
  # update-alternatives.
  local lib=$SYSROOT/usr/lib/$TRIPLE
  ln -sf blas/libblas.so.3 "$lib/libblas.so.3"
  ln -sf lapack/liblapack.so.3 "$lib/liblapack.so.3"
  check_closure
  printf '%s\n' "$want" >"$SYSROOT/.packages"
}

# Every NEEDED entry of every unpacked library resolves inside the sysroot
# or the cross toolchain's libc folder.
check_closure() {
  local dirs=("$SYSROOT/usr/lib/$TRIPLE" "$SYSROOT/lib/$TRIPLE" "/usr/$TRIPLE/lib")
  local unresolved="" so need d found
  while IFS= read -r so; do
    for need in $($TRIPLE-readelf -d "$so" 2>/dev/null | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'); do
      found=0
      for d in "${dirs[@]}"; do
        [ -e "$d/$need" ] && { found=1; break; }
      done
      [ $found -eq 1 ] || unresolved+="$need (needed by ${so#"$SYSROOT"/})"$'\n'
    done
  done < <(find "$SYSROOT" -name '*.so.*' -type f)
  if [ -n "$unresolved" ]; then
    echo "arm64: the unpacked libraries need libraries no listed package brings:" >&2
    printf '%s' "$unresolved" | sort -u | sed 's/^/  /' >&2
    echo "arm64: add their packages to TARGET_PACKAGES in scripts/arm64.sh" >&2
    exit 1
  fi
}

# ---------------------------------------------------------------- the target's JVM

# The JVM tests load the arm64 library into an arm64 JVM: Debian's
# openjdk-17-jre-headless:arm64, downloaded and unpacked into the sysroot
# like the packages above (never installed). Of the package's dependencies
# only zlib is loaded by the parts of the JVM a headless test uses, and
# TARGET_PACKAGES brings it; the others (cups, fontconfig, freetype,
# harfbuzz, lcms, jpeg, alsa, nss, pcsclite) serve printing, fonts, images,
# sound, security providers and smart cards, whose libraries are never
# loaded. check_jvm_closure proves that for the libraries in JVM_LIBS.
JVM_PACKAGES=(openjdk-17-jre-headless)
TARGET_JAVA_HOME=$SYSROOT/usr/lib/jvm/java-17-openjdk-arm64
JVM_LIBS=(bin/java lib/libjli.so lib/server/libjvm.so lib/libjava.so lib/libzip.so lib/libnio.so
          lib/libnet.so lib/libjimage.so lib/libverify.so lib/libextnet.so lib/libmanagement.so)
JVM_CMAKE_ARGS=()

fetch_target_jvm() {
  local names=() p want
  for p in "${JVM_PACKAGES[@]}"; do names+=("$p:arm64"); done
  want=$(apt-cache policy "${names[@]}" 2>/dev/null |
         awk '/^[^ ]/ { name = $1; sub(/:$/, "", name) } /Candidate:/ { print name, $2 }')
  if [ -z "$want" ] || grep -q '(none)' <<<"$want"; then
    apt_update_once
    want=$(apt-cache policy "${names[@]}" 2>/dev/null |
           awk '/^[^ ]/ { name = $1; sub(/:$/, "", name) } /Candidate:/ { print name, $2 }')
  fi
  # The stamp lives in the sysroot, which fetch_target_packages unpacks anew
  # (and so empties) whenever its own packages change.
  if [ ! -f "$SYSROOT/.jvm-packages" ] || [ "$(cat "$SYSROOT/.jvm-packages")" != "$want" ]; then
    say "downloading and unpacking the arm64 JVM ($want)"
    rm -rf "$DEPS/jvm-debs" "$TARGET_JAVA_HOME"
    mkdir -p "$DEPS/jvm-debs"
    chmod 0777 "$DEPS/jvm-debs" 2>/dev/null || true
    (cd "$DEPS/jvm-debs" && apt_retry apt-get download "${names[@]}")
    local deb link target
    for deb in "$DEPS/jvm-debs"/*.deb; do
      dpkg-deb -x "$deb" "$SYSROOT"
    done
    # The JVM's conf files are links to /etc/java-17-openjdk; point them at
    # the unpacked /etc of the same package, not the build machine's.
    while IFS= read -r link; do
      target=$(readlink "$link")
      ln -sfn "$SYSROOT$target" "$link"
    done < <(find "$TARGET_JAVA_HOME" -type l -lname '/*')
    check_jvm_closure
    printf '%s\n' "$want" >"$SYSROOT/.jvm-packages"
  fi
  JVM_CMAKE_ARGS=(-DVYN_TARGET_JAVA_HOME="$TARGET_JAVA_HOME")
}

# Every NEEDED entry of the JVM's libraries that the tests load resolves in
# the JVM's own folders, the sysroot or the cross toolchain's libc folder.
check_jvm_closure() {
  local dirs=("$TARGET_JAVA_HOME/lib" "$TARGET_JAVA_HOME/lib/server" "$SYSROOT/usr/lib/$TRIPLE"
              "$SYSROOT/lib/$TRIPLE" "/usr/$TRIPLE/lib")
  local f need d found unresolved=""
  for f in "${JVM_LIBS[@]}"; do
    [ -f "$TARGET_JAVA_HOME/$f" ] || { unresolved+="$f (missing)"$'\n'; continue; }
    for need in $($TRIPLE-readelf -d "$TARGET_JAVA_HOME/$f" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'); do
      found=0
      for d in "${dirs[@]}"; do
        [ -e "$d/$need" ] && { found=1; break; }
      done
      [ $found -eq 1 ] || unresolved+="$need (needed by $f)"$'\n'
    done
  done
  if [ -n "$unresolved" ]; then
    echo "arm64: the arm64 JVM needs what no unpacked package brings:" >&2
    printf '%s' "$unresolved" | sort -u | sed 's/^/  /' >&2
    exit 1
  fi
}

# ---------------------------------------------------------------- builds

build_googletest() {
  [ -f "$SYSROOT/usr/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  [ -f /usr/src/googletest/CMakeLists.txt ] || { echo "arm64: /usr/src/googletest is missing" >&2; exit 1; }
  say "building GoogleTest for arm64"
  cmake -S /usr/src/googletest -B "$DEPS/googletest" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVYN_ARM64_SYSROOT="$SYSROOT" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SYSROOT/usr" -DCMAKE_INSTALL_LIBDIR=lib \
        >"$DEPS/googletest.log" 2>&1 || { cat "$DEPS/googletest.log" >&2; exit 1; }
  cmake --build "$DEPS/googletest" -j"$JOBS" >>"$DEPS/googletest.log" 2>&1 \
    || { tail -40 "$DEPS/googletest.log" >&2; exit 1; }
  cmake --install "$DEPS/googletest" >>"$DEPS/googletest.log" 2>&1 \
    || { tail -40 "$DEPS/googletest.log" >&2; exit 1; }
}

# The JNI headers of the build machine's JDK: jni.h is the same everywhere
# and Linux's jni_md.h decides its types by _LP64 alone, so they hold for arm64.
jdk_include() {
  local javac
  javac=$(command -v javac 2>/dev/null) || return 0
  javac=$(readlink -f "$javac")
  local inc
  inc=$(dirname "$(dirname "$javac")")/include
  [ -f "$inc/jni.h" ] && [ -f "$inc/linux/jni_md.h" ] && echo "$inc"
}

configure_and_build() {
  local jni=() inc
  inc=$(jdk_include)
  if [ -n "$inc" ]; then
    jni=(-DJAVA_INCLUDE_PATH="$inc" -DJAVA_INCLUDE_PATH2="$inc/linux")
  fi
  say "configuring $BUILD"
  # JNI is not looked for (the natives compile against the headers above);
  # Java is the build machine's javac for the host and test jars, and the
  # JVM tests run on the arm64 JVM (JVM_CMAKE_ARGS, fetch_target_jvm).
  cmake -S "$ROOT" -B "$BUILD" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVYN_ARM64_SYSROOT="$SYSROOT" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_BUILD_BENCH=OFF -DVYN_WERROR=ON -DVYN_OPENCV=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON -DCMAKE_DISABLE_FIND_PACKAGE_Java=OFF "${JVM_CMAKE_ARGS[@]}" \
        "${jni[@]}" >"$DEPS/configure.log" 2>&1 || { cat "$DEPS/configure.log" >&2; exit 1; }
  say "building"
  cmake --build "$BUILD" -j"$JOBS"
}

# ---------------------------------------------------------------- tests

# quick_tests: the ctest numbers of the tests whose arm64 program does not
# load the inference runtime (libVYNTRX.so, directly or through another of
# the build's libraries), and of the tests that run no arm64 program at all.
quick_tests() {
  ctest --show-only=json-v1 >"$DEPS/tests.json"
  python3 - "$BUILD" "$DEPS/tests.json" <<'PY'
import json, os, subprocess, sys

build, listing = sys.argv[1], sys.argv[2]
libdir = os.path.join(build, "lib")

def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False

def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    return [l.split("[", 1)[1].rstrip("]") for l in out.splitlines() if "(NEEDED)" in l]

loads_runtime = {}
def uses_runtime(path, seen=()):
    if path not in loads_runtime:
        names = needed(path)
        hit = "libVYNTRX.so" in names
        for n in names:
            dep = os.path.join(libdir, n)
            if not hit and dep not in seen and os.path.exists(dep):
                hit = uses_runtime(dep, seen + (path,))
        loads_runtime[path] = hit
    return loads_runtime[path]

quick = []
for number, test in enumerate(json.load(open(listing))["tests"], start=1):
    command = test.get("command", [])
    emulated = bool(command) and os.path.basename(command[0]).startswith("qemu-")
    program = next((a for a in command[1:] if os.path.isabs(a) and is_elf(a)), None) if emulated else None
    if program is None or not uses_runtime(program):
        quick.append(str(number))
print(",".join(quick))
PY
}

run_tests() {
  cd "$BUILD"
  local args=(--output-on-failure -j"$JOBS" --timeout 900)
  if [ $ALL -eq 0 ]; then
    local quick
    quick=$(quick_tests)
    if [ -z "$quick" ]; then
      echo "arm64: no test below the inference runtime is registered" >&2
      exit 1
    fi
    say "tests below the inference runtime (--all runs every test)"
    args+=(-I "0,0,0,$quick" -LE jvm)
  fi
  say "running tests under $(qemu-aarch64 --version | head -1)"
  ctest "${args[@]}"
}

# step NAME FUNCTION: runs one step and records its wall time.
TIMES=()
step() {
  local t
  t=$(date +%s)
  "$2"
  TIMES+=("$1 $(( $(date +%s) - t ))s")
}

mkdir -p "$DEPS"
step packages install_host_tools
step sysroot fetch_target_packages
step jvm fetch_target_jvm
step googletest build_googletest
step build configure_and_build
# ./run dist wants the libraries only.
[ "${VYN_ARM64_NO_TESTS:-0}" = 1 ] || step tests run_tests
say "done in $(( $(date +%s) - T0 )) s (${TIMES[*]})"
