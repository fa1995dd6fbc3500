#!/usr/bin/env bash
# expect_error.sh STATUS REGEX -- COMMAND...
# Runs COMMAND and passes when it exits with STATUS and writes exactly one
# line to standard error, a line matching the extended regular expression.
set -u
status=$1 regex=$2
shift 2
[ "$1" = "--" ] && shift
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$@" >/dev/null 2>"$err"
rc=$?
lines=$(wc -l <"$err")
fail=0
if [ "$rc" -ne "$status" ]; then
  echo "exit status $rc, expected $status"; fail=1
fi
if [ "$lines" -ne 1 ]; then
  echo "$lines lines on standard error, expected one"; fail=1
fi
if ! grep -Eq -- "$regex" "$err"; then
  echo "standard error does not match: $regex"; fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- standard error of: $*"
  cat "$err"
fi
exit $fail
