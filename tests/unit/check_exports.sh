#!/usr/bin/env bash
# check_exports.sh LIB ALLOWDIR
# Fails when LIB's dynamic symbol table defines a symbol that no allow-list
# file ALLOWDIR/*.txt (one per module) names. C++ symbols are compared by their demangled name without
# the parameter list; lines starting with # are comments.
set -euo pipefail
lib=$1 allow=$2
allowed=$( (cat "$allow"/*.txt | grep -v '^\s*#' || true) | sed '/^\s*$/d' | sort -u)
actual=$( (nm -D --defined-only -C "$lib" || true) | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
         | sed -E 's/\(.*$//' | sort -u)
unexpected=$(comm -23 <(printf '%s\n' "$actual") <(printf '%s\n' "$allowed"))
if [ -n "$unexpected" ]; then
  echo "exported but not allowed:"
  printf '  %s\n' "$unexpected"
  exit 1
fi
echo "exports: $(printf '%s\n' "$actual" | grep -c . || true) symbols, all allowed"
