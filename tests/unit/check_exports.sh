#!/usr/bin/env bash
# check_exports.sh LIB ALLOWDIR
# The dynamic symbol table of LIB must hold exactly the names that the
# allow-list files ALLOWDIR/*.txt (one per module) give: nothing more (an
# internal symbol leaking out) and nothing less (an entry point such as
# JNI_OnLoad hidden by a link change). C++ symbols are compared by their
# demangled name without the parameter list; lines starting with # are
# comments.
set -euo pipefail
lib=$1 allow=$2
[ -f "$lib" ] || { echo "no library at $lib"; exit 1; }
allowed=$( (cat "$allow"/*.txt | grep -v '^\s*#' || true) | sed 's/^\s*//; s/\s*$//; /^$/d' | sort -u)
symbols=$(nm -D --defined-only -C "$lib")
actual=$(printf '%s\n' "$symbols" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
         | sed -E 's/\(.*$//' | sed '/^$/d' | sort -u)
unexpected=$(comm -23 <(printf '%s\n' "$actual") <(printf '%s\n' "$allowed"))
missing=$(comm -13 <(printf '%s\n' "$actual") <(printf '%s\n' "$allowed"))
status=0
if [ -n "$unexpected" ]; then
  echo "exported but not allowed:"
  printf '  %s\n' "$unexpected"
  status=1
fi
if [ -n "$missing" ]; then
  echo "allowed but not exported:"
  printf '  %s\n' "$missing"
  status=1
fi
[ $status -eq 0 ] && echo "exports: $(printf '%s\n' "$actual" | grep -c .) symbols, exactly the allowed ones"
exit $status
