#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds and runs examples/c
# against that tree, as a host on another machine would.
#
#   consume.sh install BUILD_DIR PREFIX LIBDIR CMAKE
#   consume.sh find-package PREFIX LIBDIR EXAMPLE_DIR WORK_DIR CMAKE CC SIM PYTHON
#   consume.sh pkg-config PREFIX LIBDIR EXAMPLE_DIR WORK_DIR CC SIM PYTHON
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/sim.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check_install() {
  local build=$1 prefix=$2 libdir=$3 cmake=$4 lib
  rm -rf "$prefix"
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
  lib="$prefix/$libdir"
  [ -f "$prefix/include/synods.h" ] || fail "no include/synods.h"
  [ -f "$lib/libsynods.so.2.1.0" ] && [ ! -L "$lib/libsynods.so.2.1.0" ] ||
    fail "no libsynods.so.2.1.0"
  [ "$(readlink "$lib/libsynods.so.2")" = libsynods.so.2.1.0 ] || fail "bad SONAME link"
  [ "$(readlink "$lib/libsynods.so")" = libsynods.so.2 ] || fail "bad development link"
  readelf -d "$lib/libsynods.so.2.1.0" | grep -q 'Library soname: \[libsynods.so.2\]' ||
    fail "SONAME is not libsynods.so.2"
  for f in synodsConfig.cmake synodsConfigVersion.cmake synodsTargets.cmake; do
    [ -f "$lib/cmake/synods/$f" ] || fail "no $libdir/cmake/synods/$f"
  done
  [ -f "$lib/pkgconfig/synods.pc" ] || fail "no $libdir/pkgconfig/synods.pc"
  if find "$prefix" -name '*.a' | grep -q .; then fail "a static library was installed"; fi
  echo "installed tree in $prefix is complete"
}

# Runs a built host against a fresh simulator and compares its listing with
# the simulator's own; then checks that a refused login is reported.
check_host() {
  local host=$1 libdir=$2 sim=$3 python=$4 expected actual status
  ldd "$host" | grep -qF "libsynods.so.2 => $libdir/libsynods.so.2 " ||
    fail "$host does not load the installed library: $(ldd "$host" | grep synods)"
  export SYNODS_SIM_PASSWORD='s3cret &pass' SYNODS_PASSWORD='s3cret &pass'
  # A slow clock keeps the tasks still between the two listings.
  start_sim "$sim" --account hostuser --tasks 6 --seed 42 --tick-ms 1000000000
  actual=$("$host" 127.0.0.1 "$SIM_PORT" hostuser) || fail "$host failed"
  expected=$("$python" "$here/expected_listing.py" "$SIM_PORT" hostuser)
  [ "$(printf '%s\n' "$actual" | wc -l)" -eq 6 ] || fail "expected 6 tasks, got: $actual"
  [ "$actual" = "$expected" ] || fail "listing differs: got
$actual
expected
$expected"

  status=0
  actual=$(SYNODS_PASSWORD=wrong "$host" 127.0.0.1 "$SIM_PORT" hostuser 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "a refused login exited with $status"
  [ "$actual" = "connect: Login failed (code 400: No such account or incorrect password)" ] ||
    fail "a refused login printed: $actual"
  stop_sim
  echo "$host lists the simulator's tasks through $libdir"
}

mode=$1
shift
case $mode in
  install)
    check_install "$@"
    ;;
  find-package)
    prefix=$1 libdir=$2 example=$3 work=$4 cmake=$5 cc=$6 sim=$7 python=$8
    rm -rf "$work"
    "$cmake" -S "$example" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    "$cmake" --build "$work" >/dev/null
    dir=$(sed -n 's/^synods_DIR:PATH=//p' "$work/CMakeCache.txt")
    [[ $dir == "$prefix"/* ]] || fail "find_package used $dir, not the installed tree"
    check_host "$work/list_tasks" "$prefix/$libdir" "$sim" "$python"
    ;;
  pkg-config)
    prefix=$1 libdir=$2 example=$3 work=$4 cc=$5 sim=$6 python=$7
    rm -rf "$work" && mkdir -p "$work"
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    [ "$(pkg-config --modversion synods)" = 2.1.0 ] || fail "pkg-config version"
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$example/list_tasks.c" -o "$work/list_tasks" \
      $(pkg-config --cflags --libs synods)
    export LD_LIBRARY_PATH="$prefix/$libdir"
    check_host "$work/list_tasks" "$prefix/$libdir" "$sim" \
      "$python"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
