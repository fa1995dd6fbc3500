#!/usr/bin/env bash
# bench/kernel_walltime.sh [width height [repetitions]]
# bench/kernel_walltime.sh --instructions [width height]
#
# Work of every kernel table of the image utilities against the scalar
# table, for information only: bench/kernel_walltime.cpp built with the
# image-utility sources alone (no CMake, no other library), once for arm64
# with Debian's cross compiler and run under qemu-aarch64, and once natively.
#
#   default          median wall time of each operation per table, and the
#                    ratio table / scalar. Under emulation the absolute times
#                    say nothing about a device, and even the ratio only
#                    roughly: qemu turns one vector instruction into several
#                    host operations (the interleaving loads and stores into
#                    one per byte), so it favours scalar code.
#   --instructions   arm64 only: the emulated arm64 instructions each
#                    operation executes per table (default frame 640x480),
#                    counted from qemu's log of translated blocks (-d
#                    in_asm,exec,nochain): every executed block adds its
#                    instruction count; a run that only prepares the
#                    operation is subtracted.
#
# Needs g++ and, for the arm64 half, aarch64-linux-gnu-g++ and qemu-aarch64
# (crossbuild-essential-arm64 and qemu-user; ./run test --arm64 installs
# them). Either half is skipped with a note when its tools are missing.
#
# Environment: VYN_WALLTIME_BUILD (default build-walltime), the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${VYN_WALLTIME_BUILD:-build-walltime}
mkdir -p "$OUT"

SOURCES=(bench/kernel_walltime.cpp src/imgutil/jimgutil.cpp src/imgutil/Convert.cpp src/imgutil/Geometry.cpp
         src/imgutil/KernelsScalar.cpp)
# The release flags of the library's own build (RelWithDebInfo) and its
# architecture baseline: no -march.
FLAGS=(-std=c++17 -O2 -Wall -Wextra -Werror -Isrc)

HAVE_ARM64=0
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  HAVE_ARM64=1
  aarch64-linux-gnu-g++ "${FLAGS[@]}" "${SOURCES[@]}" src/imgutil/KernelsNeon.cpp -o "$OUT/kernel_walltime-arm64"
fi
ARM64=(qemu-aarch64 -L /usr/aarch64-linux-gnu "$OUT/kernel_walltime-arm64")

# count_instructions ARGS...: emulated instructions of one run of the arm64
# program. Each "IN:" block of the log lists a translated block's
# instructions; each "Trace" line is one execution of the block whose guest
# address is the second field in brackets.
count_instructions() {
  "${ARM64[@]:0:3}" -d in_asm,exec,nochain -D /dev/stdout "${ARM64[@]:3}" "$@" | python3 -c '
import sys
size, start, total = {}, None, 0
for line in sys.stdin:
    if line.startswith("Trace"):
        total += size.get(int(line.split("[", 1)[1].split("/")[1], 16), 0)
    elif line.startswith("IN:"):
        start = None
    elif line.startswith("0x"):
        pc = int(line.split(":", 1)[0], 16)
        start = pc if start is None else start
        size[start] = (pc - start) // 4 + 1
print(total)'
}

if [ "${1:-}" = --instructions ]; then
  [ $HAVE_ARM64 -eq 1 ] || { echo "--instructions needs aarch64-linux-gnu-g++ and qemu-aarch64" >&2; exit 1; }
  W=${2:-640} H=${3:-480}
  echo "== arm64 instructions per operation, ${W}x${H}, under $(qemu-aarch64 --version | head -1)"
  printf '%-16s %12s %12s %8s %10s\n' operation scalar neon ratio neon/pixel
  i=0
  while IFS= read -r name; do
    base=$(count_instructions --once $i none "$W" "$H")
    scalar=$(( $(count_instructions --once $i scalar "$W" "$H") - base ))
    neon=$(( $(count_instructions --once $i neon "$W" "$H") - base ))
    awk -v n="$name" -v s=$scalar -v v=$neon -v p=$((W * H)) \
      'BEGIN { printf "%-16s %12d %12d %8.3f %10.2f\n", n, s, v, v / s, v / p }'
    i=$((i + 1))
  done < <("${ARM64[@]}" --ops)
  exit 0
fi

if [ $HAVE_ARM64 -eq 1 ]; then
  echo "== arm64 under $(qemu-aarch64 --version | head -1)"
  "${ARM64[@]}" "$@"
else
  echo "== arm64 skipped: aarch64-linux-gnu-g++ or qemu-aarch64 is missing"
fi

if [ "$(uname -m)" = x86_64 ]; then
  g++ "${FLAGS[@]}" "${SOURCES[@]}" src/imgutil/KernelsSse2.cpp src/imgutil/KernelsAvx2.cpp \
      -o "$OUT/kernel_walltime-native"
else
  g++ "${FLAGS[@]}" "${SOURCES[@]}" -o "$OUT/kernel_walltime-native"
fi
echo "== native $(uname -m)"
"$OUT/kernel_walltime-native" "$@"
