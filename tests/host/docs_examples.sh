#!/usr/bin/env bash
# The code shown in the documentation still builds against the library as it
# is: every ```c block is compiled with strict warnings (and linked when it is
# a whole program), every ```python block is parsed by Python.
#
#   docs_examples.sh SOURCE_DIR LIBRARY GENERATED_INCLUDE CC PYTHON
set -euo pipefail
source=$1 library=$2 generated=$3 cc=$4 python=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes each block of LANGUAGE in FILE to $work/NAME-N.EXT and prints the paths.
extract() {
  local file=$1 language=$2 ext=$3
  awk -v lang="$language" -v out="$work/$(basename "$file" .md)" -v ext="$ext" '
    /^```/ && inside { inside = 0; close(name); next }
    $0 == "```" lang { inside = 1; n++; name = out "-" n "." ext; print name; next }
    inside { print > name }
  ' "$file"
}

docs=("$source/README.md" "$source"/docs/*.md "$source/bindings/python/README.md")
compiled=0
for doc in "${docs[@]}"; do
  while read -r example; do
    [ -n "$example" ] || continue
    # A whole program is linked; functions shown on their own are compiled.
    link=("$library" -o "$example.bin")
    grep -q '^int main(' "$example" || link=(-c -o "$example.o")
    "$cc" -std=c99 -Wall -Wextra -Werror -I "$source/include" -I "$generated" "$example" \
      "${link[@]}" || { echo "FAIL: a C example of $doc does not build" >&2; exit 1; }
    compiled=$((compiled + 1))
  done < <(extract "$doc" c c)
  while read -r example; do
    [ -n "$example" ] || continue
    "$python" -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' "$example" ||
      { echo "FAIL: a Python example of $doc is not Python" >&2; exit 1; }
    compiled=$((compiled + 1))
  done < <(extract "$doc" python py)
done
[ "$compiled" -gt 0 ] || { echo "FAIL: no example found in ${docs[*]}" >&2; exit 1; }
echo "$compiled examples of the documentation build"
