#!/usr/bin/env bash
# The demo: both jobs of the engine on synthetic recordings, through the
# command-line host, in a real JVM.
#
#   host/demo/demo.sh BUILD_DIR OUT_DIR
#
# BUILD_DIR is a built tree (lib/libvynEngine.so, java/vyndemo.jar and
# demo/models). Frames and images go under OUT_DIR, which is emptied of
# what an earlier demo left there. ./run demo and the demo's ctest both run
# this script.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jar=$build/java/vyndemo.jar
lib=$build/lib
models=$build/demo/models

for f in "$jar" "$lib/libvynEngine.so" "$models/facedet_yolo.trx" "$models/CardDetection.trx"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing; build the tree first (./run build)" >&2
    exit 1
  fi
done

java_bin=java
if [ -n "${JAVA_HOME:-}" ] && [ -x "$JAVA_HOME/bin/java" ]; then
  java_bin=$JAVA_HOME/bin/java
fi
host=("$java_bin" "-Djava.library.path=$lib" -jar "$jar")

rm -rf "$out/frames" "$out/face" "$out/doc"

# Runs the host, showing the command; the pose solver's own diagnostic line
# (one per analysed face on standard output) is left out of the timeline.
run_host() {
  echo "\$ java -Djava.library.path=$lib -jar $jar $*"
  set +e
  "${host[@]}" "$@" | grep -v '^VYNTRX solvePnP'
  local rc=${PIPESTATUS[0]}
  set -e
  return "$rc"
}

echo "== Synthetic recordings"
"${host[@]}" gen-frames face --out "$out/frames/face"
"${host[@]}" gen-frames doc --out "$out/frames/doc"

echo
echo "== Face liveness: blink, open the mouth, turn left then right (quality check on)"
echo "   The frames are fed as a front camera held upright delivers them (rotation 270)."
face_rc=0
run_host face --models "$models" --frames "$out/frames/face" --quality-check --rotation 270 \
  --out "$out/face" || face_rc=$?

echo
echo "== Identity card capture"
echo "   The frames are fed as a back camera held upright delivers them (rotation 90)."
doc_rc=0
run_host doc --models "$models" --frames "$out/frames/doc" --rotation 90 --out "$out/doc" || doc_rc=$?

echo
echo "== Where things are"
echo "   recorded frames:   $out/frames/face, $out/frames/doc (upright PNGs)"
pngs() { (cd "$1" 2>/dev/null && ls -- *.png 2>/dev/null | paste -sd' ') || true; }
echo "   face images:       $out/face ($(pngs "$out/face"))"
echo "   card image:        $out/doc ($(pngs "$out/doc"))"
echo
echo "The models in $models are stand-ins, not trained networks: each answers"
echo "from the mean colours of the region the engine crops for it, and the synthetic"
echo "frames are painted so that they respond (tests/models/README.md, host/demo)."
echo "To run real models, put the seven model files (facedet_yolo.trx, landmark.trx,"
echo "blink.trx, face_occ.trx, face_qualityscore.trx, PFLD_landmark.trx,"
echo "CardDetection.trx) in one folder and give it with --models, with your own"
echo "frames as --frames (README.md, \"Running the host on your own frames\")."

if [ "$face_rc" -ne 0 ] || [ "$doc_rc" -ne 0 ]; then
  echo "demo: the face run exited with $face_rc, the card run with $doc_rc" >&2
  exit 1
fi
