#!/usr/bin/env bash
# Fails unless the built library keeps the ABI of the last release, whose
# description is kept in abi/: functions may be added; none may be removed
# or change its signature, and no type of the header may change its layout
# (http_response's, say). abidiff's report says what changed.
#
#   abi.sh LIBRARY SOURCE_DIR WORK_DIR
set -euo pipefail
lib=$1 source=$2 work=$3
baseline=$source/abi/libsynods.so.2.abi

mkdir -p "$work"
"$source/abi/dump.sh" "$lib" "$source" "$work/libsynods.so.2.abi"
status=0
abidiff --no-added-syms "$baseline" "$work/libsynods.so.2.abi" >"$work/abidiff.txt" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the ABI differs from the last release's (abidiff exit $status):" >&2
  cat "$work/abidiff.txt" >&2
  exit 1
fi
added=$(abidiff "$baseline" "$work/libsynods.so.2.abi" | sed -n 's/.*Removed, [0-9]* Changed.*, \([0-9]*\) Added function.*/\1/p' || true)
echo "$lib keeps the ABI of abi/libsynods.so.2.abi (${added:-0} functions added)"
