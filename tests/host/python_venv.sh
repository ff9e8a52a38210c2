#!/usr/bin/env bash
# The README's Python commands for Debian 12, run as written (offline): a
# venv that sees Debian's setuptools and wheel, pip building the package
# without fetching anything, the module imported from the venv.
#
#   python_venv.sh PYTHON SOURCE_DIR LIBRARY WORK_DIR
set -euo pipefail
python=$1 source=$2 lib=$3 work=$4
: "${SYNODS_VERSION:?}"
rm -rf "$work" && mkdir -p "$work/tree/bindings"
# setuptools builds in the tree it is given: a copy, so the checkout stays clean.
cp -r "$source/bindings/python" "$work/tree/bindings/"
cd "$work/tree"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --no-index --quiet bindings/python
out=$(cd / && SYNODS_LIBRARY=$lib "$work/venv/bin/python" -c 'import synods; print(synods.__file__); print(synods.version())')
[[ $(head -n 1 <<<"$out") == "$work/venv/lib/python3"*/site-packages/synods.py ]] ||
  { echo "FAIL: imported from $(head -n 1 <<<"$out")" >&2; exit 1; }
[ "$(tail -n 1 <<<"$out")" = "$SYNODS_VERSION" ] || { echo "FAIL: version $out" >&2; exit 1; }
shown=$("$work/venv/bin/pip" show synods)
grep -qx 'License: MIT' <<<"$shown" || { echo "FAIL: no MIT licence in the metadata: $shown" >&2; exit 1; }
echo "pip install in a venv: $(head -n 1 <<<"$out")"
