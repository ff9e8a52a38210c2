#!/usr/bin/env bash
# Builds the Debian packages from the build tree into a scratch directory and
# checks each one: dpkg-deb reads it, its control fields, its exact contents,
# and the library's shlibs entry. Installing them is not part of it.
#
#   packages.sh BUILD_DIR BUILD_TYPE CPACK VERSION WORK_DIR
set -euo pipefail
build=$1 build_type=$(tr '[:upper:]' '[:lower:]' <<<"$2") cpack=$3 version=$4 work=$5
build_type=${build_type:-noconfig}
release=1
major=${version%%.*}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work" && mkdir -p "$work"
(cd "$build" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"

arch=$(dpkg --print-architecture)
deb() { echo "$work/$1_${version}-${release}_$arch.deb"; }

# The field of a package, or fails with what dpkg-deb said.
field() {
  dpkg-deb -f "$1" "$2" || fail "dpkg-deb cannot read the control of $1"
}

# Fails unless the package's regular files and links are exactly the lines given.
contents() {
  local package=$1 expected=$2 actual
  actual=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6 ($7 == "->" ? " -> " $8 : "")}' |
    sed 's|^\./||' | sort)
  [ "$actual" = "$(sort <<<"$expected")" ] || fail "contents of $(basename "$package"):
$actual
expected
$expected"
}

check_package() {
  local name=$1 section=$2 package
  package=$(deb "$name")
  [ -f "$package" ] || fail "no $(basename "$package") among: $(ls "$work")"
  dpkg-deb --info "$package" >/dev/null || fail "dpkg-deb refuses $package"
  [ "$(field "$package" Package)" = "$name" ] || fail "$name: Package field"
  [ "$(field "$package" Version)" = "$version-$release" ] || fail "$name: Version field"
  [ "$(field "$package" Architecture)" = "$arch" ] || fail "$name: Architecture field"
  [ "$(field "$package" Section)" = "$section" ] || fail "$name: Section field"
  [ -n "$(field "$package" Maintainer)" ] || fail "$name: no Maintainer"
  # A summary line of its own, then the long text.
  field "$package" Description | head -n 1 | grep -q '^[A-Z].\{10,79\}$' ||
    fail "$name: summary line: $(field "$package" Description | head -n 1)"
}

# Fails unless the Depends field of package NAME holds each dependency given.
depends_on() {
  local name=$1 depends dependency
  shift
  depends=$(field "$(deb "$name")" Depends)
  for dependency in "$@"; do
    grep -qE "(^|, )$dependency(,|$)" <<<"$depends" ||
      fail "$name does not depend on $dependency: $depends"
  done
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
lib=usr/$(cache CMAKE_INSTALL_LIBDIR)
same="\(= ${version//./\\.}-$release\)"

check_package "libsynods$major" libs
contents "$(deb "libsynods$major")" "$lib/libsynods.so.$major -> libsynods.so.$version
$lib/libsynods.so.$version"
depends_on "libsynods$major" 'libc6 \(>= [0-9.]+\)' 'libstdc\+\+6 \(>= [0-9.]+\)' \
  'libyyjson0 \(>= [^)]+\)'
dpkg-deb --ctrl-tarfile "$(deb "libsynods$major")" | tar -xO ./shlibs >"$work/shlibs"
[ "$(cat "$work/shlibs")" = "libsynods $major libsynods$major (>= $version-$release)" ] ||
  fail "shlibs: $(cat "$work/shlibs")"

check_package libsynods-dev libdevel
contents "$(deb libsynods-dev)" "usr/include/synods.h
usr/include/synods_version.h
$lib/libsynods.so -> libsynods.so.$major
$lib/pkgconfig/synods.pc
$lib/cmake/synods/synodsConfig.cmake
$lib/cmake/synods/synodsConfigVersion.cmake
$lib/cmake/synods/synodsTargets.cmake
$lib/cmake/synods/synodsTargets-$build_type.cmake"
depends_on libsynods-dev "libsynods$major $same"

check_package synods-tools net
contents "$(deb synods-tools)" "usr/bin/synods
usr/bin/synods-sim"
depends_on synods-tools "libsynods$major $same" 'libcpp-httplib[0-9.]+ \(>= [^)]+\)'
# The tools find the library where the library package puts it.
dpkg-deb -x "$(deb synods-tools)" "$work/tools"
readelf -d "$work/tools/usr/bin/synods" | grep -qF "[\$ORIGIN/../${lib#usr/}]" ||
  fail "synods has no run-time path to ../${lib#usr/}: $(readelf -d "$work/tools/usr/bin/synods" | grep -i path)"

echo "libsynods$major, libsynods-dev and synods-tools $version-$release are complete"
