#!/usr/bin/env bash
# Fails unless the shared library exports exactly the functions that the public
# header declares, and those are the 36 ds_ and http_ functions.
#
#   check_exports.sh LIBRARY HEADER GENERATED_INCLUDE_DIR NM CC
set -euo pipefail
lib=$1 header=$2 generated=$3 nm=$4 cc=$5
expected_count=36

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Preprocessing drops the comments, so only declarations can name a function.
"$cc" -E -P -x c -I "$generated" "$header" | grep -oE '\b(ds|http)_[a-z_]+[[:space:]]*\(' |
  sed -E 's/[[:space:]]*\($//' | sort -u >"$work/declared"
"$nm" -D --defined-only --format=posix "$lib" | awk '{print $1}' | sort -u >"$work/exported"
"$nm" -D --defined-only --format=posix "$lib" | awk '$2 != "T" {print $1 " (" $2 ")"}' \
  >"$work/not_functions"

status=0
if ! diff -u --label declared --label exported "$work/declared" "$work/exported"; then
  echo "FAIL: the exports of $lib differ from the functions declared in $header" >&2
  status=1
fi
if [ -s "$work/not_functions" ]; then
  echo "FAIL: exported symbols that are not functions:" >&2
  cat "$work/not_functions" >&2
  status=1
fi
for list in declared exported; do
  count=$(wc -l <"$work/$list")
  if [ "$count" -ne "$expected_count" ]; then
    echo "FAIL: $count $list functions, expected $expected_count" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$lib exports exactly the $expected_count functions of $header"
exit "$status"
