#!/usr/bin/env bash
# Writes the ABI description of a built libsynods (abidw from abigail-tools):
# the exported functions and the types of the public header they use, with
# no source locations, so that moving code between files changes nothing.
# The library needs its debug information (a RelWithDebInfo or Debug build).
#
#   abi/dump.sh LIBRARY SOURCE_DIR OUT
set -euo pipefail
lib=$1 source=$2 out=$3
abidw --no-corpus-path --no-show-locs --no-comp-dir-path --no-elf-needed \
  --headers-dir "$source/include" --drop-private-types --exported-interfaces-only \
  --out-file "$out" "$lib"
# The translation units are named by their path; keep it relative to the tree.
sed -i "s|path='$source/|path='|" "$out"
