#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's layers, lowest first: common, lines, storage, tree, then stream and write side by
# side. A file under src/LAYER/ includes headers of its own layer and of the layers below it,
# never one above or beside it; the public headers count as the layers they belong to:
# XMLreader.h as tree, XMLreader/detail/ as storage, XMLreader/Export.h and Version.h as common.
# Prints each include that breaks the rule, and exits 1 if there is one.
# scripts/check-layers.sh [SOURCE-TREE]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The layer a header or source belongs to, by its path below src/ or include/.
layer_of() {
  case $1 in
    common/* | XMLreader/Export.h | XMLreader/Version.h) echo common ;;
    lines/*) echo lines ;;
    storage/* | XMLreader/detail/*) echo storage ;;
    tree/* | XMLreader.h) echo tree ;;
    stream/*) echo stream ;;
    write/*) echo write ;;
    *) echo unknown ;;
  esac
}
level_of() {
  case $1 in
    common) echo 0 ;;
    lines) echo 1 ;;
    storage) echo 2 ;;
    tree) echo 3 ;;
    stream | write) echo 4 ;;
  esac
}

faults=0
checked=0
while IFS= read -r file; do
  own_path=${file#src/}
  own_path=${own_path#include/}
  own=$(layer_of "$own_path")
  checked=$((checked + 1))
  while IFS= read -r included; do
    layer=$(layer_of "$included")
    if [ "$layer" = unknown ] || [ "$own" = unknown ]; then
      echo "$file: includes \"$included\", and one of them is in no layer"
      faults=$((faults + 1))
    elif [ "$layer" != "$own" ] && [ "$(level_of "$layer")" -ge "$(level_of "$own")" ]; then
      echo "$file ($own): includes \"$included\" ($layer), a layer above or beside its own"
      faults=$((faults + 1))
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find src include -name '*.h' -o -name '*.cpp' | sort)

echo "check-layers: $checked files, $faults includes against the layers"
[ "$faults" -eq 0 ]
