#!/usr/bin/env bash
# Fails when the runtime library loads or calls anything of OpenCV: a
# NEEDED entry of any libopencv_* (or of what only OpenCV brings: protobuf,
# LAPACK, BLAS, TBB), or an undefined symbol in the cv namespace.
#
#   tests/unit/check_no_opencv.sh LIBRARY READELF
set -euo pipefail
lib=$1 readelf=$2
needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "check_no_opencv: $lib has no NEEDED entries: not a dynamic library?" >&2; exit 1; }
bad=$(grep -E '^lib(opencv_|protobuf|lapack|blas|tbb|gfortran)' <<<"$needed" || true)
if [ -n "$bad" ]; then
  echo "check_no_opencv: $lib loads:" $bad >&2
  exit 1
fi
cv=$("$readelf" --wide --dyn-syms "$lib" | awk '$7 == "UND" && $8 ~ /^_ZN2cv|^_ZNK2cv/ { print $8 }' | head -5)
if [ -n "$cv" ]; then
  echo "check_no_opencv: $lib calls into OpenCV:" $cv >&2
  exit 1
fi
echo "check_no_opencv: $lib loads" $needed "and nothing of OpenCV"
