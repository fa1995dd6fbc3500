#!/usr/bin/env bash
# rerun_check.sh JAVA LIB_DIR HOST_JAR MODELS FRAMES OUT
# Two face runs into one --out folder: the first hands over images and
# writes overlays and a report; the second sees one frame only and hands
# over nothing. After it the folder must show the second run alone: none of
# the first run's images or overlays, a new report, and a file the host did
# not write left where it was.
set -u
java=$1 lib=$2 jar=$3 models=$4 frames=$5 out=$6
host=("$java" "-Djava.library.path=$lib" -jar "$jar" face --models "$models" --rotation 270 --quality-check --out "$out")
rm -rf "$out"
fail=0
if ! "${host[@]}" --frames "$frames" >"$out.first.txt" 2>&1; then
  echo "the first run did not complete"; cat "$out.first.txt"; exit 1
fi
ls "$out"/*.png >/dev/null 2>&1 || { echo "the first run left no images"; fail=1; }
echo "keep me" >"$out/notes.txt"
single=$(ls "$frames"/*.png | head -1)
"${host[@]}" --frames "$single" >"$out.second.txt" 2>&1
rc=$?
[ "$rc" -eq 3 ] || { echo "the second run exited with $rc, expected 3 (frames ran out)"; fail=1; }
left=$(cd "$out" && ls -- *.png 2>/dev/null)
[ -z "$left" ] || { echo "images of the first run are still there: $left"; fail=1; }
overlays=$(ls "$out/overlays" 2>/dev/null | paste -sd' ')
[ "$overlays" = "frame-0000.png" ] || { echo "overlays: '$overlays', expected the second run's frame-0000.png alone"; fail=1; }
[ -f "$out/notes.txt" ] || { echo "a file the host did not write was removed"; fail=1; }
grep -q "^out: $out: removed [0-9]* files of an earlier run" "$out.second.txt" || { echo "no line about the removed files"; fail=1; }
grep -q "^images: none handed over" "$out.second.txt" || { echo "the summary does not say no image was handed over"; fail=1; }
grep -q "Face liveness run: not complete" "$out/report.html" || { echo "the report is not the second run's"; fail=1; }
if [ $fail -ne 0 ]; then
  echo "--- first run"; cat "$out.first.txt"; echo "--- second run"; cat "$out.second.txt"
fi
exit $fail
