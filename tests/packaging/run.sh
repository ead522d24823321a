#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs XMLreader into staging prefixes and builds the consumer projects beside this script
# against it: find_package, pkg-config, add_subdirectory and FetchContent, with a static and a
# shared library, both side by side in one prefix with their Debug builds, a Debug build alone,
# a user's shared library that links the static archive, and an absolute libdir for the .pc
# file; and checks what the shared library exports and what a C++14 compiler says about the
# header. Exits non-zero on any failure.
#
# usage: tests/packaging/run.sh [source-dir] [work-dir]
#   source-dir  XMLreader's source tree (default: the one holding this script)
#   work-dir    where build trees and prefixes go (default: a temporary directory, removed after)
set -uo pipefail

# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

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
      -DXMLREADER_BUILD_DRIVER=OFF -DXMLREADER_BUILD_TOOLS=OFF "${args[@]}" &&
    quiet "$dir/build.log" cmake --build "$dir/build" -j "$jobs" &&
    quiet "$dir/install.log" cmake --install "$dir/build" "${install_args[@]}"
}

# package_type NAME PREFIX TYPE CMAKE-ARGS...: configures the find_package consumer against
# PREFIX with CMAKE-ARGS; the package must report version $version and TYPE. The build tree is
# $work/NAME/find-package.
package_type() {
  local name=$1 prefix=$2 type=$3 dir="$work/$1/find-package"; shift 3
  rm -rf "$dir" && mkdir -p "$work/$name" &&
    quiet "$dir.configure.log" cmake -S "$here/find-package" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
      -DXMLREADER_WANT="$major.0" "$@" &&
    { grep -q "Found XMLreader $version ($type)" "$dir.configure.log" ||
      { echo "--- the package did not report version $version and type $type" >&2; false; }; }
}

# find_package_consumer NAME PREFIX TYPE CMAKE-ARGS...: package_type, then builds the consumer
# and runs it.
find_package_consumer() {
  local dir="$work/$1/find-package"
  package_type "$@" &&
    quiet "$dir.build.log" cmake --build "$dir" -j "$jobs" &&
    same_output "$dir/ListContacts" "$data"
}

# package_refuses PREFIX MESSAGE CMAKE-ARGS...: configuring the find_package consumer with
# CMAKE-ARGS must fail and say MESSAGE (a fixed string).
package_refuses() {
  local prefix=$1 message=$2 log="$work/refused.log"; shift 2
  rm -rf "$work/refused"
  if cmake -S "$here/find-package" -B "$work/refused" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$log" 2>&1; then
    echo "--- find_package accepted $*" >&2
    return 1
  fi
  # CMake wraps long messages: compare with the line breaks and indentation taken out.
  tr -s ' \n' ' ' <"$log" | grep -qF "$message" || { tail -n 20 "$log" >&2; return 1; }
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

# pkg_config_consumer NAME PREFIX-LIBDIR [--static]: builds the pkg-config consumer with the
# .pc file in PREFIX-LIBDIR/pkgconfig, linked as `pkg-config --libs` (or `--static --libs`)
# says, and runs it. The program is $work/NAME/pkg-config/ListContacts.
pkg_config_consumer() {
  local name=$1 libdir=$2 dir="$work/$1/pkg-config"
  rm -rf "$dir" && mkdir -p "$dir" &&
    quiet "$dir.build.log" env PKG_CONFIG_PATH="$libdir/pkgconfig" \
      make -C "$here/pkg-config" OUT="$dir" PKG_CONFIG_LIBS="${3:-}" &&
    same_output env LD_LIBRARY_PATH="$libdir" "$dir/ListContacts" "$data"
}

# pc_variable LIBDIR NAME: a variable of the installed XMLreader.pc.
pc_variable() { PKG_CONFIG_PATH="$1/pkgconfig" pkg-config --variable="$2" XMLreader; }

# install_again NAME PREFIX: installs the build tree of install_lib NAME into PREFIX as well.
install_again() {
  quiet "$work/$1/install-again.log" cmake --install "$work/$1/build" --prefix "$2"
}

# exports_own_names_only LIBRARY: the shared library exports XMLNode, XMLRdr, XMLStream and a few
# storage members, and none of the standard library's template code.
exports_own_names_only() {
  local names others
  names=$(nm -DC --defined-only "$1" | sed -E 's/^[0-9a-f]+ [A-Za-z] //') || return 1
  others=$(grep -vE '^(XMLNode|XMLRdr|XMLStream|XMLTreeDeleter|XMLreaderStorage)::' <<<"$names")
  [ -z "$others" ] && grep -q '^XMLRdr::XMLRdr(' <<<"$names" && return 0
  echo "--- exported beside the library's classes:" >&2
  echo "$others" >&2
  return 1
}

# one_cxx14_error INCLUDE-DIR: a translation unit compiled as C++14 that includes the header gets
# exactly one error, the one saying that C++17 is needed; with g++ and clang++ where present.
one_cxx14_error() {
  local cxx log="$work/cxx14.log" tried=0
  printf '#include "XMLreader.h"\n' >"$work/cxx14.cpp"
  for cxx in g++ clang++-14; do
    command -v "$cxx" >/dev/null || continue
    tried=1
    if "$cxx" -std=c++14 -fsyntax-only -I"$1" "$work/cxx14.cpp" >"$log" 2>&1; then
      echo "--- $cxx -std=c++14 accepted the header" >&2
      return 1
    fi
    if [ "$(grep -c 'error: ' "$log")" -ne 1 ] || ! grep -q 'error: .*XMLreader needs C++17' "$log"; then
      echo "--- $cxx -std=c++14 said:" >&2
      cat "$log" >&2
      return 1
    fi
  done
  [ "$tried" = 1 ]
}

# pkg_config_links NAME LIBDIR FLAG LIBRARY: the pkg-config consumer built with FLAG (--shared
# for plain --libs, or --static) runs, and needs LIBRARY (a file name) or, for "-", no XMLreader.
pkg_config_links() {
  local program="$work/$1/pkg-config/ListContacts" flag=$3
  [ "$flag" = --shared ] && flag=""
  pkg_config_consumer "$1" "$2" "$flag" || return 1
  if [ "$4" = - ]; then
    ! needs 'libXMLreader[^]]*' "$program" || { echo "--- $program needs a shared XMLreader" >&2; return 1; }
  else
    needs "$4" "$program" || { echo "--- $program does not need $4" >&2; readelf -d "$program" >&2; return 1; }
  fi
}

# find_package_links NAME PREFIX TYPE LIBRARY CMAKE-ARGS...: find_package_consumer, and the
# program needs LIBRARY or, for "-", no XMLreader.
find_package_links() {
  local name=$1 prefix=$2 type=$3 library=$4 program="$work/$1/find-package/ListContacts"; shift 4
  find_package_consumer "$name" "$prefix" "$type" "$@" || return 1
  if [ "$library" = - ]; then
    ! needs 'libXMLreader[^]]*' "$program" || { echo "--- $program needs a shared XMLreader" >&2; return 1; }
  else
    needs "$library" "$program" || { echo "--- $program does not need $library" >&2; return 1; }
  fi
}

# archive_exported LIBRARY: whether LIBRARY exports a function or object of the archive. Weak
# symbols are the consumer's own copies of the header's inline functions (emitted without
# optimisation), not the archive's. The listing is read whole: grep -q in a pipe would end nm
# early, and under pipefail that SIGPIPE would read as no match.
archive_exported() {
  local symbols
  symbols=$(nm -DC --defined-only "$1") || return 0
  awk '$2 != "W" && $2 != "V"' <<<"$symbols" | grep -qE ' (XMLNode|XMLRdr|XMLStream|XMLreaderStorage)::'
}

# pic_consumer PREFIX: the consumer's own shared library links the static archive from PREFIX
# (a relocation error if it is not position-independent), needs no XMLreader library and
# exports none of its symbols; the program that calls it runs.
pic_consumer() {
  local dir="$work/pic"
  rm -rf "$dir"
  quiet "$dir.configure.log" cmake -S "$here/pic" -B "$dir" -DCMAKE_PREFIX_PATH="$1" &&
    quiet "$dir.build.log" cmake --build "$dir" -j "$jobs" &&
    same_output "$dir/ListContacts" "$data" &&
    { ! needs 'libXMLreader[^]]*' "$dir/libListContactsLib.so" ||
      { echo "--- libListContactsLib.so needs a shared XMLreader" >&2; false; }; } &&
    { ! archive_exported "$dir/libListContactsLib.so" ||
      { echo "--- libListContactsLib.so exports XMLreader's symbols" >&2; false; }; }
}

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
  check "static: COMPONENTS shared refused, with the reason" package_refuses "$stage" \
    "asks for the shared library, but" -DXMLREADER_COMPONENTS=shared
  check "static: pkg-config consumer" pkg_config_consumer static "$stage/lib"
  check "static: C++14 gets one #error saying C++17 is needed" one_cxx14_error "$stage/include"
else
  fail "static library installed"
fi

# Shared alone, prefix given at configure time.
stage="$work/shared/stage"
if install_lib shared -DBUILD_SHARED_LIBS=ON -DXMLREADER_ALSO_STATIC=OFF -DCMAKE_INSTALL_PREFIX="$stage"; then
  pass "shared library installed"
  lib="$stage/lib/libXMLreader.so"
  if [ -L "$lib" ] && [ -L "$lib.$major" ] && [ -f "$lib.$version" ] && [ ! -L "$lib.$version" ] &&
     objdump -p "$lib.$version" | grep -q "SONAME *libXMLreader.so.$major\$"; then
    pass "shared: versioned file, symlinks and SONAME libXMLreader.so.$major"
  else
    fail "shared: versioned file, symlinks and SONAME libXMLreader.so.$major"; ls -l "$stage/lib" >&2
  fi
  check "shared: exports the library's classes only" exports_own_names_only "$lib.$version"
  check "shared: find_package consumer" find_package_consumer shared "$stage" SHARED_LIBRARY
  check "shared: XMLreader_SHARED_LIBS=OFF refused, with the reason" package_refuses "$stage" \
    "asks for the static library, but" -DXMLreader_SHARED_LIBS=OFF
  check "shared: pkg-config consumer" pkg_config_consumer shared "$stage/lib"
else
  fail "shared library installed"
fi

# Side by side in one prefix: the static and the shared build above, then a Debug build of
# both types (a shared build installs the static library too). The Debug build also goes
# alone into a prefix of its own.
both="$work/both/stage"
debug="$work/debug/stage"
if install_again static "$both" && install_again shared "$both" &&
   install_lib debug -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON --prefix="$both" &&
   install_again debug "$debug"; then
  pass "side by side: static, shared and both in Debug installed in one prefix"
  missing=""
  for file in libXMLreader.a libXMLreaderd.a "libXMLreader.so.$version" "libXMLreaderd.so.$version"; do
    [ -f "$both/lib/$file" ] || missing="$missing $file"
  done
  if [ -z "$missing" ]; then
    pass "side by side: every library file is there"
  else
    fail "side by side: every library file is there (missing:$missing)"
  fi
  check "side by side: nothing asked gives the shared library" package_type both-default "$both" SHARED_LIBRARY
  check "side by side: COMPONENTS static" package_type both-static "$both" STATIC_LIBRARY \
    -DXMLREADER_COMPONENTS=static
  check "side by side: XMLreader_SHARED_LIBS=OFF" package_type both-off "$both" STATIC_LIBRARY \
    -DXMLreader_SHARED_LIBS=OFF
  check "side by side: COMPONENTS shared beats XMLreader_SHARED_LIBS=OFF" package_type both-on "$both" \
    SHARED_LIBRARY -DXMLREADER_COMPONENTS=shared -DXMLreader_SHARED_LIBS=OFF
  check "side by side: an unknown component is refused, with the reason" package_refuses "$both" \
    'XMLreader has no component "tools"' -DXMLREADER_COMPONENTS=tools
  check "side by side: shared and static together are refused, with the reason" package_refuses "$both" \
    "exclude each other" "-DXMLREADER_COMPONENTS=shared;static"
  check "side by side: Release consumer runs on the Release shared library" find_package_links both-release \
    "$both" SHARED_LIBRARY "libXMLreader.so.$major"
  check "side by side: Debug consumer runs on the Debug shared library" find_package_links both-debug \
    "$both" SHARED_LIBRARY "libXMLreaderd.so.$major" -DCMAKE_BUILD_TYPE=Debug
  check "side by side: static consumer runs without a shared library" find_package_links both-static-run \
    "$both" STATIC_LIBRARY - -DXMLREADER_COMPONENTS=static
  check "side by side: pkg-config --libs links the shared library" pkg_config_links both-pc "$both/lib" \
    --shared "libXMLreader.so.$major"
  check "side by side: pkg-config --static links the archive" pkg_config_links both-pc-static "$both/lib" \
    --static -
  check "side by side: a user's shared library links the static archive" pic_consumer "$both"
  if PKG_CONFIG_PATH="$debug/lib/pkgconfig" pkg-config --libs XMLreader | grep -q -- '-lXMLreaderd ' &&
     PKG_CONFIG_PATH="$debug/lib/pkgconfig" pkg-config --static --libs XMLreader | grep -q 'libXMLreaderd\.a'; then
    pass "Debug alone: the .pc files name the Debug libraries"
  else
    fail "Debug alone: the .pc files name the Debug libraries"; cat "$debug/lib/pkgconfig/"*.pc >&2
  fi
  check "Debug alone: pkg-config --libs consumer" pkg_config_links debug-pc "$debug/lib" --shared \
    "libXMLreaderd.so.$major"
  check "Debug alone: pkg-config --static consumer" pkg_config_links debug-pc-static "$debug/lib" --static -
  check "Debug alone: Release find_package consumer" find_package_links debug-release "$debug" SHARED_LIBRARY \
    "libXMLreaderd.so.$major"
else
  fail "side by side: static, shared and both in Debug installed in one prefix"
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

summary consumers
