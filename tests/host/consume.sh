#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds and runs examples/c
# against that tree, as a host on another machine would; runs the installed
# tools and the installed Python module from it.
#
#   consume.sh install BUILD_DIR PREFIX LIBDIR CMAKE
#   consume.sh find-package PREFIX LIBDIR EXAMPLE_DIR WORK_DIR CMAKE CC SIM PYTHON
#   consume.sh pkg-config PREFIX LIBDIR EXAMPLE_DIR WORK_DIR CC SIM PYTHON
#   consume.sh tools PREFIX LIBDIR
#   consume.sh python BUILD_DIR PREFIX LIBDIR PYTHON_DIR CMAKE PYTHON
# The library's version comes from $SYNODS_VERSION.
set -euo pipefail
: "${SYNODS_VERSION:?}"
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
  grep -q "^#define SYNODS_VERSION_STRING \"$SYNODS_VERSION\"$" "$prefix/include/synods_version.h" ||
    fail "no include/synods_version.h of $SYNODS_VERSION"
  [ -f "$lib/libsynods.so.$SYNODS_VERSION" ] && [ ! -L "$lib/libsynods.so.$SYNODS_VERSION" ] ||
    fail "no libsynods.so.$SYNODS_VERSION"
  [ "$(readlink "$lib/libsynods.so.2")" = "libsynods.so.$SYNODS_VERSION" ] ||
    fail "bad SONAME link"
  [ "$(readlink "$lib/libsynods.so")" = libsynods.so.2 ] || fail "bad development link"
  readelf -d "$lib/libsynods.so.$SYNODS_VERSION" | grep -q 'Library soname: \[libsynods.so.2\]' ||
    fail "SONAME is not libsynods.so.2"
  for f in synodsConfig.cmake synodsConfigVersion.cmake synodsTargets.cmake; do
    [ -f "$lib/cmake/synods/$f" ] || fail "no $libdir/cmake/synods/$f"
  done
  [ -f "$lib/pkgconfig/synods.pc" ] || fail "no $libdir/pkgconfig/synods.pc"
  if find "$prefix" -name '*.a' | grep -q .; then fail "a static library was installed"; fi
  echo "installed tree in $prefix is complete"
}

# Fails unless PROGRAM, run as it is (no LD_LIBRARY_PATH), loads the library
# of LIBDIR.
loads_installed_library() {
  local program=$1 libdir=$2 found
  found=$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/^[[:space:]]*libsynods\.so\.2 => \([^ ]*\) .*/\1/p')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$libdir/libsynods.so.2")" ] ||
    fail "$program does not load the library of $libdir: $(env -u LD_LIBRARY_PATH ldd "$program" | grep synods)"
}

# The installed tools start from their tree with nothing set up for them.
check_tools() {
  local prefix=$1 libdir=$2 tool out
  for tool in synods synods-sim; do
    out=$(env -u LD_LIBRARY_PATH "$prefix/bin/$tool" --help 2>&1) ||
      fail "$prefix/bin/$tool --help failed: $out"
    grep -q -- --help <<<"$out" || fail "$prefix/bin/$tool --help printed: $out"
  done
  loads_installed_library "$prefix/bin/synods" "$prefix/$libdir"
  echo "the installed tools start and use $prefix/$libdir"
}

# The module installed by `cmake --install --component python` loads the
# library of its own tree, found through nothing but its place.
check_python() {
  local build=$1 prefix=$2 libdir=$3 pydir=$4 cmake=$5 python=$6 out
  "$cmake" --install "$build" --prefix "$prefix" --component python >/dev/null
  [ -f "$prefix/$pydir/synods.py" ] || fail "no $pydir/synods.py"
  out=$(cd / && env -u LD_LIBRARY_PATH -u SYNODS_LIBRARY PYTHONPATH="$prefix/$pydir" \
    "$python" -c 'import os, synods; print(synods.__file__); print(os.path.realpath(synods.lib._name)); print(synods.version())') ||
    fail "the installed module does not load: $out"
  [ "$out" = "$prefix/$pydir/synods.py
$(realpath "$prefix/$libdir/libsynods.so.2")
$SYNODS_VERSION" ] || fail "the installed module loaded: $out"
  echo "the installed Python module uses $prefix/$libdir"
}

# Runs a built host against a fresh simulator and compares its listing with
# the simulator's own; then checks that a refused login is reported.
check_host() {
  local host=$1 libdir=$2 sim=$3 python=$4 expected actual status
  loads_installed_library "$host" "$libdir"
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
    [ "$(pkg-config --modversion synods)" = "$SYNODS_VERSION" ] || fail "pkg-config version"
    # As the README says: the run-time path from pkg-config, no LD_LIBRARY_PATH.
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$example/list_tasks.c" -o "$work/list_tasks" \
      $(pkg-config --cflags --libs synods) -Wl,-rpath,"$(pkg-config --variable=libdir synods)"
    unset LD_LIBRARY_PATH
    check_host "$work/list_tasks" "$prefix/$libdir" "$sim" "$python"
    ;;
  tools)
    check_tools "$@"
    ;;
  python)
    check_python "$@"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
