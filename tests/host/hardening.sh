#!/usr/bin/env bash
# Fails unless each binary given was built with Debian's hardening flags, as
# far as the binary shows them: read-only relocations (-z relro), bound at
# load (-z now), position-independent, the stack protector and
# _FORTIFY_SOURCE's checked calls in use.
#
#   hardening.sh BINARY...
set -euo pipefail
status=0
fail() {
  echo "FAIL: $1: $2" >&2
  status=1
}
for binary in "$@"; do
  headers=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" {print $8}' | sed 's/@.*//')
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$binary" "no GNU_RELRO segment (-z relro)"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$binary" "not bound at load (-z now)"
  readelf -hW "$binary" | grep -qE 'Type:[[:space:]]+DYN' || fail "$binary" "not position-independent"
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$binary" "no stack protector (__stack_chk_fail)"
  grep -qE '^__[a-z_]+_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$imports")" ||
    fail "$binary" "no call checked by _FORTIFY_SOURCE (__*_chk)"
  [ "$status" -ne 0 ] || echo "$binary: relro, now, PIE, stack protector, fortified calls"
done
exit "$status"
