#!/usr/bin/env bash
# scripts/install-deps fetches the compiled-in sources into a folder of its own
# through a private apt configuration: the machine's apt sources, pins and
# package lists stay exactly as they were, and no scratch folder is left,
# whether the fetch succeeds or fails. Needs root and the Debian archive.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "FAIL: install-deps: $*" >&2
  exit 1
}
apt_state() {
  find /etc/apt /var/lib/apt/lists -xdev -type f -newermt '1970-01-02' -printf '%p %s %T@\n' 2>/dev/null |
    grep -v '/lists/lock' | sort | sha256sum
}

sources=$(mktemp -d)
trap 'rm -rf "$sources"' EXIT
before=$(apt_state)
SYNODS_SOURCES=$sources/ok "$repo/scripts/install-deps" >"$sources/ok.log" 2>&1 ||
  fail "fetching the sources failed: $(cat "$sources/ok.log")"
[ -f "$sources/ok/yyjson/src/yyjson.c" ] || fail "no yyjson source in $sources/ok"
[ -f "$sources/ok/cpp-httplib/httplib.h" ] || fail "no cpp-httplib source in $sources/ok"
[ "$(apt_state)" = "$before" ] || fail "the machine's apt configuration or lists changed"
leftovers=$(find "$sources/ok" -mindepth 1 -maxdepth 1 -name '.fetch-*')
[ -z "$leftovers" ] || fail "scratch folders left behind: $leftovers"

# An archive that serves nothing: the run fails, and leaves nothing.
mkdir -p "$sources/empty"
if SYNODS_SOURCES=$sources/empty SYNODS_ARCHIVE=http://127.0.0.1:9/debian \
   "$repo/scripts/install-deps" >"$sources/empty.log" 2>&1; then
  fail "succeeded without an archive to fetch from"
fi
grep -q 'no source of yyjson' "$sources/empty.log" || fail "unclear failure: $(cat "$sources/empty.log")"
[ -z "$(ls -A "$sources/empty")" ] || fail "a failed fetch left: $(ls -A "$sources/empty")"
[ "$(apt_state)" = "$before" ] || fail "a failed fetch changed the machine's apt configuration"
echo "install-deps: sources fetched privately; the machine's apt configuration unchanged"
