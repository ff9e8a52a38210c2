#!/usr/bin/env bash
# Fails unless the shared library exports exactly the functions that the public
# header declares, and those are exactly the ds_ and http_ functions listed in
# exports.txt beside this script; each carries the version node SYNODS_2.
#
#   check_exports.sh LIBRARY HEADER NM CC GENERATED_INCLUDE_DIR
set -euo pipefail
lib=$1 header=$2 nm=$3 cc=$4 generated=$5
expected="$(dirname "$0")/exports.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Preprocessing drops the comments, so only declarations can name a function.
"$cc" -E -P -x c -I "$generated" "$header" | grep -oE '\b(ds|http)_[a-z_]+[[:space:]]*\(' |
  sed -E 's/[[:space:]]*\($//' | sort -u >"$work/declared"
node=SYNODS_2
# The version node itself is an absolute symbol of that name (versioned by
# some nm).
"$nm" -D --defined-only --format=posix "$lib" |
  awk -v node="$node" '!($2 == "A" && ($1 == node || $1 == node "@@" node))' >"$work/symbols"
sed -E 's/@.*//' "$work/symbols" | awk '{print $1}' | sort -u >"$work/exported"
awk '$2 != "T" {print $1 " (" $2 ")"}' "$work/symbols" >"$work/not_functions"
awk -v v="@@$node" 'substr($1, length($1) - length(v) + 1) != v {print $1}' "$work/symbols" \
  >"$work/unversioned"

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
if [ -s "$work/unversioned" ]; then
  echo "FAIL: exported symbols without the version $node:" >&2
  cat "$work/unversioned" >&2
  status=1
fi
grep -v '^#' "$expected" | sort -u >"$work/listed"
if ! diff -u --label listed --label declared "$work/listed" "$work/declared"; then
  echo "FAIL: the functions declared in $header differ from $expected" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "$lib exports exactly the $(wc -l <"$work/listed") functions of $header"
exit "$status"
