#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs XMLreader into staging prefixes and builds the consumer projects beside this script
# against it: find_package, pkg-config, add_subdirectory and FetchContent, with a static and a
# shared library, and an absolute libdir for the .pc file. Exits non-zero on any failure.
#
# usage: tests/consumers/run.sh [source-dir] [work-dir]
#   source-dir  XMLreader's source tree (default: the one holding this script)
#   work-dir    where build trees and prefixes go (default: a temporary directory, removed after)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd) || exit 2
if [ $# -ge 2 ]; then
  mkdir -p "$2" && work=$(cd "$2" && pwd) || exit 2
else
  work=$(mktemp -d) || exit 2
  trap 'rm -rf "$work"' EXIT
fi
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v pkg-config >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq pkg-config >/dev/null
  fi
  command -v pkg-config >/dev/null || { echo "pkg-config is missing" >&2; exit 2; }
fi

version=$(sed -n 's/^project(XMLreader VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in $src/CMakeLists.txt" >&2; exit 2; }
major=${version%%.*}
data="$here/contacts.xml"
expected="$work/expected.txt"
{ echo "version $version ($version)"; cat "$here/expected.txt"; } >"$expected"

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok    $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1" >&2; }
# check NAME CMD...: counts CMD as passed or failed under NAME.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }

# quiet LOG CMD...: runs CMD with its output in LOG, shown only when CMD fails.
quiet() {
  local log=$1; shift
  "$@" >"$log" 2>&1 && return 0
  echo "--- failed: $*" >&2
  tail -n 30 "$log" >&2
  return 1
}

# same_output CMD...: CMD must exit 0, write the expected text and nothing to standard error.
same_output() {
  local out="$work/last.out" err="$work/last.err"
  "$@" >"$out" 2>"$err" || { echo "--- exit status $?: $*" >&2; cat "$err" >&2; return 1; }
  [ ! -s "$err" ] || { echo "--- wrote to stderr: $*" >&2; cat "$err" >&2; return 1; }
  diff -u "$expected" "$out" >&2
}

# install_lib NAME CMAKE-ARGS...: builds only the library and installs it; the build tree is
# $work/NAME/build. The arguments decide the prefix; a prefix given as --prefix=DIR goes to
# `cmake --install` instead of the configure step.
install_lib() {
  local name=$1; shift
  local dir="$work/$name" args=() install_args=()
  for arg in "$@"; do
    case $arg in
      --prefix=*) install_args+=(--prefix "${arg#--prefix=}") ;;
      *) args+=("$arg") ;;
    esac
  done
  rm -rf "$dir" && mkdir -p "$dir"
  quiet "$dir/configure.log" cmake -S "$src" -B "$dir/build" -DXMLREADER_BUILD_TESTS=OFF \
      -DXMLREADER_BUILD_DRIVER=OFF "${args[@]}" &&
    quiet "$dir/build.log" cmake --build "$dir/build" -j "$jobs" &&
    quiet "$dir/install.log" cmake --install "$dir/build" "${install_args[@]}"
}

# find_package_consumer NAME PREFIX TYPE: builds the find_package consumer against PREFIX and
# runs it; TYPE is the library type the package must report.
find_package_consumer() {
  local name=$1 prefix=$2 type=$3 dir="$work/$1/find-package"
  quiet "$dir.configure.log" cmake -S "$here/find-package" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
      -DXMLREADER_WANT="$major.0" &&
    { grep -q "Found XMLreader $version ($type)" "$dir.configure.log" ||
      { echo "--- the package did not report version $version and type $type" >&2; false; }; } &&
    quiet "$dir.build.log" cmake --build "$dir" -j "$jobs" &&
    same_output "$dir/ListContacts" "$data"
}

# refuses_next_major PREFIX: SameMajorVersion, so asking for the next major must fail.
refuses_next_major() {
  local log="$work/next-major.log"
  if cmake -S "$here/find-package" -B "$work/next-major" -DCMAKE_PREFIX_PATH="$1" \
       -DXMLREADER_WANT="$((major + 1)).0" >"$log" 2>&1; then
    echo "--- find_package accepted version $((major + 1)).0" >&2
    return 1
  fi
  grep -q "compatible with requested version" "$log" || { tail -n 20 "$log" >&2; return 1; }
}

# pkg_config_consumer NAME PREFIX-LIBDIR: builds the pkg-config consumer with the .pc file in
# PREFIX-LIBDIR/pkgconfig and runs it.
pkg_config_consumer() {
  local name=$1 libdir=$2 dir="$work/$1/pkg-config"
  mkdir -p "$dir" &&
    quiet "$dir.build.log" env PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$here/pkg-config" OUT="$dir" &&
    same_output env LD_LIBRARY_PATH="$libdir" "$dir/ListContacts" "$data"
}

# pc_variable LIBDIR NAME: a variable of the installed XMLreader.pc.
pc_variable() { PKG_CONFIG_PATH="$1/pkgconfig" pkg-config --variable="$2" XMLreader; }

# Static, prefix given at install time: the .pc file has to pick it up then.
stage="$work/static/stage"
if install_lib static --prefix="$stage"; then
  pass "static library installed"
  pc="$stage/lib/pkgconfig/XMLreader.pc"
  if grep -qx "libdir=\${prefix}/lib" "$pc" && grep -qx "includedir=\${prefix}/include" "$pc" &&
     [ "$(pc_variable "$stage/lib" libdir)" = "$stage/lib" ] &&
     [ "$(pc_variable "$stage/lib" includedir)" = "$stage/include" ] &&
     [ "$(PKG_CONFIG_PATH="$stage/lib/pkgconfig" pkg-config --modversion XMLreader)" = "$version" ]; then
    pass "static: .pc paths follow the install prefix"
  else
    fail "static: .pc paths follow the install prefix"; cat "$pc" >&2
  fi
  check "static: find_package consumer" find_package_consumer static "$stage" STATIC_LIBRARY
  check "static: find_package refuses version $((major + 1)).0" refuses_next_major "$stage"
  check "static: pkg-config consumer" pkg_config_consumer static "$stage/lib"
else
  fail "static library installed"
fi

# Shared, prefix given at configure time.
stage="$work/shared/stage"
if install_lib shared -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$stage"; then
  pass "shared library installed"
  lib="$stage/lib/libXMLreader.so"
  if [ -L "$lib" ] && [ -L "$lib.$major" ] && [ -f "$lib.$version" ] && [ ! -L "$lib.$version" ] &&
     objdump -p "$lib.$version" | grep -q "SONAME *libXMLreader.so.$major\$"; then
    pass "shared: versioned file, symlinks and SONAME libXMLreader.so.$major"
  else
    fail "shared: versioned file, symlinks and SONAME libXMLreader.so.$major"; ls -l "$stage/lib" >&2
  fi
  check "shared: find_package consumer" find_package_consumer shared "$stage" SHARED_LIBRARY
  check "shared: pkg-config consumer" pkg_config_consumer shared "$stage/lib"
else
  fail "shared library installed"
fi

# Absolute libdir and includedir: the .pc file keeps them as they are. The libdir is one that
# find_package searches, so that the CMake package is checked with absolute paths too.
stage="$work/absolute/stage"
libdir="$stage/lib"
incdir="$stage/headers"
if install_lib absolute -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR="$libdir" \
     -DCMAKE_INSTALL_INCLUDEDIR="$incdir"; then
  pass "absolute libdir: library installed"
  pc="$libdir/pkgconfig/XMLreader.pc"
  if grep -qx "libdir=$libdir" "$pc" && grep -qx "includedir=$incdir" "$pc" &&
     [ "$(pc_variable "$libdir" libdir)" = "$libdir" ] &&
     [ "$(pc_variable "$libdir" includedir)" = "$incdir" ]; then
    pass "absolute libdir: .pc keeps the paths as given"
  else
    fail "absolute libdir: .pc keeps the paths as given"; cat "$pc" >&2
  fi
  check "absolute libdir: find_package consumer" find_package_consumer absolute "$stage" STATIC_LIBRARY
  check "absolute libdir: pkg-config consumer" pkg_config_consumer absolute "$libdir"
else
  fail "absolute libdir: library installed"
fi

# Built inside a parent project: only the library, no install rules, the parent's settings kept.
for via in add_subdirectory FetchContent; do
  dir="$work/$via"
  rm -rf "$dir" "$dir.prefix"
  if quiet "$dir.configure.log" cmake -S "$here/subdirectory" -B "$dir" -DXMLREADER_SOURCE_DIR="$src" \
       -DXMLREADER_VIA="$via" &&
     quiet "$dir.build.log" cmake --build "$dir" -j "$jobs" &&
     same_output "$dir/ListContacts" "$data" &&
     quiet "$dir.install.log" cmake --install "$dir" --prefix "$dir.prefix" &&
     { [ ! -e "$dir.prefix" ] || [ -z "$(ls -A "$dir.prefix")" ] ||
       { echo "--- installed from a parent project:" >&2; find "$dir.prefix" >&2; false; }; }; then
    pass "$via: library only, parent untouched"
  else
    fail "$via: library only, parent untouched"
  fi
done

echo "consumers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
