#!/usr/bin/env bash
# The package as a user installs it: the tarball `npm pack` makes installs
# into a fresh project with `npm install ./synods-VERSION.tgz` alone, the
# README's example runs as written against synods-sim, the checkout installs
# with `npm install --install-links PATH`, and a missing library is a clear
# error at install and at load.
#
# Needs PKG_CONFIG_PATH (or the system) to find an installed libsynods, and
# synods-sim ($SYNODS_SIM, else the one in that prefix's bin).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "pack-check: $*" >&2; exit 1; }

version="$(node -p "require('$here/package.json').version")"
prefix="$(pkg-config --variable=prefix synods)" || fail "pkg-config finds no synods"
sim="${SYNODS_SIM:-$prefix/bin/synods-sim}"

(cd "$here" && npm pack --silent --pack-destination "$work" >/dev/null)
tarball="$work/synods-$version.tgz"
[ -f "$tarball" ] || fail "npm pack made no $tarball"
if tar -tzf "$tarball" | grep -E '^package/(test|node_modules|build)/'; then
    fail "the tarball holds tests or build output"
fi

fresh_project() {
    mkdir "$work/$1"
    (cd "$work/$1" && npm init -y >/dev/null)
}

# 1. The tarball, and the README's example as written.
fresh_project app
cp "$tarball" "$work/app/"
(cd "$work/app" && npm install --no-audit --no-fund "./synods-$version.tgz" >/dev/null)
# The example after the marker line of a README.
example() {
    sed -n '/^<!-- tried as written/,/^```$/p' "$1" | sed '1,2d;$d' > "$2"
    [ -s "$2" ] || fail "no example found in $1"
}
example "$here/README.md" "$work/app/example.js"
example "$here/../../README.md" "$work/app/example.mjs"

# A new simulator for each example: each pauses every task.
start_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid"; wait "$sim_pid" || true; fi
    SYNODS_SIM_PASSWORD=readme "$sim" --port 0 --account reader --tasks 12 --seed 2 \
        --tick-ms 1000000000 > "$work/sim.out" &
    sim_pid=$!
    for _ in $(seq 50); do grep -q listening "$work/sim.out" && break; sleep 0.1; done
    port="$(sed -nE 's/^synods-sim listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$work/sim.out")"
    [ -n "$port" ] || fail "synods-sim did not start"
}

start_sim
(cd "$work/app" && NAS_HOST=127.0.0.1 NAS_PORT="$port" NAS_USER=reader NAS_PASSWORD=readme \
    node example.js) > "$work/example.out"
grep -Eq '^dbid_[0-9]+ (downloading|waiting) .+ [0-9]+%$' "$work/example.out" ||
    fail "the example listed no task: $(cat "$work/example.out")"
grep -Eq '^paused [1-9][0-9]*$' "$work/example.out" ||
    fail "the example paused nothing: $(cat "$work/example.out")"
(cd "$work/app" && NAS_HOST=127.0.0.1 NAS_PORT="$port" NAS_USER=reader NAS_PASSWORD=wrong \
    node example.js 2> "$work/refused.err") && fail "a wrong password did not fail the example"
grep -q '^nas 400: ' "$work/refused.err" || fail "refusal: $(cat "$work/refused.err")"
start_sim
(cd "$work/app" && NAS_HOST=127.0.0.1 NAS_PORT="$port" NAS_USER=reader NAS_PASSWORD=readme \
    node example.mjs) > "$work/example-esm.out"
grep -Eq '^dbid_[0-9]+ (downloading|waiting) .+ [0-9]+%$' "$work/example-esm.out" &&
    grep -Eq '^added dbid_[0-9]+ paused [0-9]+$' "$work/example-esm.out" ||
    fail "the top README's example: $(cat "$work/example-esm.out")"

# 2. The checkout's folder, with --install-links.
fresh_project linked
(cd "$work/linked" && npm install --no-audit --no-fund --install-links "$here" >/dev/null)
[ -d "$work/linked/node_modules/synods" ] && [ ! -L "$work/linked/node_modules/synods" ] ||
    fail "--install-links did not install a copy"
(cd "$work/linked" && node -e "
    const { Client, version } = require('synods');
    if (version() !== '$version' || typeof Client !== 'function') process.exit(1);")

# 3. No library for pkg-config: the install says so.
fresh_project missing
if (cd "$work/missing" && PKG_CONFIG_PATH="$work/none" PKG_CONFIG_LIBDIR="$work/none" \
        npm install --no-audit --no-fund "$tarball" > "$work/missing.log" 2>&1); then
    fail "the install went on without a library"
fi
grep -q 'libsynods not found by pkg-config: install libsynods-dev or set PKG_CONFIG_PATH' \
    "$work/missing.log" || fail "install without a library: $(tail -5 "$work/missing.log")"

# 4. A library that has gone since the install: the load says so.
libdir="$(pkg-config --variable=libdir synods)"
mkdir -p "$work/gone/lib/pkgconfig"
cp -a "$libdir"/libsynods.so* "$work/gone/lib/"
sed "s|^libdir=.*|libdir=$work/gone/lib|" "$libdir/pkgconfig/synods.pc" > "$work/gone/lib/pkgconfig/synods.pc"
fresh_project moved
(cd "$work/moved" && PKG_CONFIG_PATH="$work/gone/lib/pkgconfig" PKG_CONFIG_LIBDIR="$work/none" \
    npm install --no-audit --no-fund "$tarball" >/dev/null)
readelf -d "$work/moved/node_modules/synods/build/Release/synods.node" |
    grep -q "RUNPATH.*\[$work/gone/lib\]" || fail "the addon recorded no run path"
rm -rf "$work/gone"
if (cd "$work/moved" && node -e "require('synods')" 2> "$work/moved.err"); then
    fail "the addon loaded without its library"
fi
grep -q 'synods: libsynods not found at load' "$work/moved.err" ||
    fail "load without a library: $(cat "$work/moved.err")"

echo "pack-check: synods-$version.tgz installs, its README example runs, --install-links works," \
     "missing libraries are named"
