#!/usr/bin/env bash
# Builds the Debian packages from the build tree into a scratch directory and
# checks each one: dpkg-deb reads it, its control fields, its contents, its
# copyright and changelog, the library's shlibs entry and ldconfig trigger.
# Installing them is scripts/check-packages' part.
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
deb() {
  local a=$arch
  [ "$1" != python3-synods ] || a=all
  echo "$work/$1_${version}-${release}_$a.deb"
}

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
  [ "$(field "$package" Architecture)" = "$(basename "$package" .deb | sed 's/.*_//')" ] ||
    fail "$name: Architecture field"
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$lib" = "usr/lib/$multiarch" ] || fail "the library directory is $lib, not usr/lib/$multiarch"
same="\(= ${version//./\\.}-$release\)"
docs() { echo "usr/share/doc/$1/copyright
usr/share/doc/$1/changelog.Debian.gz"; }

# Fails unless the package's copyright file is machine-readable, names the
# MIT licence, and names each other upstream given; and its changelog is of
# this version.
copyright() {
  local name=$1 text upstream
  shift
  text=$(dpkg-deb --fsys-tarfile "$(deb "$name")" | tar -xO "./usr/share/doc/$name/copyright")
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' <<<"$text" ||
    fail "$name: copyright file is not machine-readable"
  grep -q '^Copyright: .* synods developers$' <<<"$text" || fail "$name: no synods copyright"
  grep -q '^License: Expat$' <<<"$text" || fail "$name: no MIT (Expat) licence"
  for upstream in "$@"; do
    grep -q "^Files: $upstream/\*$" <<<"$text" || fail "$name: copyright does not name $upstream"
  done
  dpkg-deb --fsys-tarfile "$(deb "$name")" | tar -xO "./usr/share/doc/$name/changelog.Debian.gz" |
    gzip -dc | head -n 1 | grep -qF "($version-$release)" || fail "$name: changelog of another version"
  field "$(deb "$name")" Maintainer | grep -qvE '@localhost|^$' || fail "$name: maintainer address"
}
bundled=$(cache SYNODS_BUNDLED_DEPS)
bundled_yyjson=() bundled_sim=() bundled_tools=()
if [ "$bundled" = ON ]; then
  bundled_yyjson=(yyjson) bundled_sim=(yyjson cpp-httplib) bundled_tools=(yyjson utf8proc)
fi

check_package "libsynods$major" libs
contents "$(deb "libsynods$major")" "$lib/libsynods.so.$major -> libsynods.so.$version
$lib/libsynods.so.$version
$(docs "libsynods$major")"
depends_on "libsynods$major" 'libc6 \(>= [0-9.]+\)' 'libstdc\+\+6 \(>= [0-9.]+\)'
copyright "libsynods$major" "${bundled_yyjson[@]}"
dpkg-deb --ctrl-tarfile "$(deb "libsynods$major")" | tar -xO ./shlibs >"$work/shlibs"
[ "$(cat "$work/shlibs")" = "libsynods $major libsynods$major (>= $version-$release)" ] ||
  fail "shlibs: $(cat "$work/shlibs")"
[ "$(dpkg-deb --ctrl-tarfile "$(deb "libsynods$major")" | tar -xO ./triggers)" = \
  "activate-noawait ldconfig" ] || fail "libsynods$major: no ldconfig trigger"
if dpkg-deb --ctrl-tarfile "$(deb "libsynods$major")" | tar -xO ./postinst ./postrm 2>/dev/null |
   grep -qE '^[^#]*ldconfig'; then
  fail "libsynods$major: a maintainer script calls ldconfig"
fi

check_package libsynods-dev libdevel
contents "$(deb libsynods-dev)" "usr/include/synods.h
usr/include/synods_version.h
$lib/libsynods.so -> libsynods.so.$major
$lib/pkgconfig/synods.pc
$lib/cmake/synods/synodsConfig.cmake
$lib/cmake/synods/synodsConfigVersion.cmake
$lib/cmake/synods/synodsTargets.cmake
$lib/cmake/synods/synodsTargets-$build_type.cmake
$(docs libsynods-dev)"
depends_on libsynods-dev "libsynods$major $same"
copyright libsynods-dev
pc=$(dpkg-deb --fsys-tarfile "$(deb libsynods-dev)" | tar -xO "./$lib/pkgconfig/synods.pc")
grep -qx "libdir=/$lib" <<<"$pc" && grep -qx 'includedir=/usr/include' <<<"$pc" ||
  fail "synods.pc names other directories: $pc"

# The tools' packages: each holds its own program, none the other's.
check_package synods-tools net
check_package synods-sim net
files() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||'; }
grep -qx usr/bin/synods <<<"$(files synods-tools)" || fail "synods-tools has no usr/bin/synods"
grep -qx usr/bin/synods-sim <<<"$(files synods-sim)" || fail "synods-sim has no usr/bin/synods-sim"
if grep -q synods-sim <<<"$(files synods-tools)"; then fail "synods-tools carries the simulator"; fi
grep -qx usr/share/man/man1/synods.1.gz <<<"$(files synods-tools)" ||
  fail "synods-tools has no compressed man page"
grep -qx usr/share/man/man1/synods-sim.1.gz <<<"$(files synods-sim)" ||
  fail "synods-sim has no compressed man page"
grep -qx usr/share/bash-completion/completions/synods <<<"$(files synods-tools)" ||
  fail "synods-tools has no bash completion"
depends_on synods-tools "libsynods$major $same"
copyright synods-tools "${bundled_tools[@]}"
copyright synods-sim "${bundled_sim[@]}"
if [ "$bundled" = ON ]; then
  for name in "libsynods$major" synods-tools synods-sim; do
    if field "$(deb "$name")" Depends | grep -qE 'libyyjson|libcpp-httplib|libutf8proc'; then
      fail "$name depends on a library compiled in: $(field "$(deb "$name")" Depends)"
    fi
  done
fi
# In /usr the tools need no run-time path.
dpkg-deb -x "$(deb synods-tools)" "$work/tools"
if readelf -d "$work/tools/usr/bin/synods" | grep -qE 'RUNPATH|RPATH'; then
  fail "synods has a run-time path: $(readelf -d "$work/tools/usr/bin/synods" | grep -i path)"
fi

check_package python3-synods python
contents "$(deb python3-synods)" "usr/lib/python3/dist-packages/synods.py
$(docs python3-synods)"
depends_on python3-synods "libsynods$major \(>= ${version//./\\.}-$release\)"
copyright python3-synods

echo "libsynods$major, libsynods-dev, synods-tools, synods-sim and python3-synods $version-$release are complete"
