#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The reference documentation, as CI checks it: configures a build with XMLREADER_BUILD_DOCS
# (tests off), builds the docs target, which fails on any Doxygen warning, checks that the HTML
# has a page for each public class, and lints the manual pages with mandoc.
#
#   scripts/docs.sh [build-dir]
#
# build-dir defaults to build-docs at the top of the tree. Doxygen and mandoc must be installed
# (Debian: apt-get install doxygen mandoc).
set -euo pipefail

start_dir=$PWD
cd "$(dirname "$0")/.."
root=$(pwd -P)
build=${1:-$root/build-docs}
case $build in
  /*) ;;
  *) build=$start_dir/$build ;;
esac

say() { printf 'docs: %s\n' "$*" >&2; }
for tool in cmake doxygen mandoc; do
  command -v "$tool" >/dev/null 2>&1 || { say "$tool is not installed"; exit 2; }
done

say "configuring $build"
cmake -S "$root" -B "$build" -DXMLREADER_BUILD_DOCS=ON -DXMLREADER_BUILD_TESTS=OFF >/dev/null
say "building the API reference with $(doxygen --version | head -n 1)"
cmake --build "$build" --target docs

html=$build/docs/html
missing=0
for page in index.html classXMLNode.html classXMLRdr.html classXMLStream.html \
  structXMLTreeDeleter.html XMLreader_8h.html; do
  if [ ! -s "$html/$page" ]; then
    say "missing: $html/$page"
    missing=1
  fi
done
# XMLTree is an alias: it is documented on the header's page, as "using XMLTree = ...".
if ! grep -q '>XMLTree</a> = ' "$html/XMLreader_8h.html"; then
  say "XMLTree is not documented on $html/XMLreader_8h.html"
  missing=1
fi
[ "$missing" = 0 ] || exit 1
say "HTML for XMLNode, XMLRdr, XMLStream and XMLTree in $html"

for page in "$root"/docs/man/*.1; do
  status=0
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || status=$?
  if [ "$status" != 0 ] || [ -n "$lint" ]; then
    echo "$lint" >&2
    say "mandoc -T lint: $page is not clean"
    exit 1
  fi
done
say "manual pages: mandoc -T lint -W warning has nothing to say"
