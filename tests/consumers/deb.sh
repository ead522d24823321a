#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages from a shared build (`cpack -G DEB` and `cpack -G TGZ`), checks what each
# holds, installs the .deb files with `dpkg -i`, runs the driver from /usr/bin, builds the
# find_package and pkg-config consumers against the installed copy and runs them, and removes
# the packages again. A trap removes them also when a step fails, so that nothing run later
# picks up the installed copy. Needs root, dpkg and cpack; refuses to run when any of the
# packages, or XMLreader's header in /usr/include, is there already.
#
# usage: tests/consumers/deb.sh [source-dir] [work-dir]
#   source-dir  XMLreader's source tree (default: the one holding this script)
#   work-dir    where the build tree and the packages go (default: a temporary directory)
set -uo pipefail

# shellcheck source=tests/consumers/common.sh
source "$(dirname "$0")/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "deb.sh: dpkg -i needs root" >&2; exit 2; }
for tool in dpkg dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "deb.sh: $tool is missing" >&2; exit 2; }
done
arch=$(dpkg --print-architecture)
lib_package="libxmlreader$major"
packages=("$lib_package" libxmlreader-dev xmlreader-tools)
for package in "${packages[@]}"; do
  if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -qx 'install ok installed'; then
    echo "deb.sh: $package is installed already; remove it first (dpkg -r $package)" >&2
    exit 2
  fi
done
if [ -e /usr/include/XMLreader.h ]; then
  echo "deb.sh: /usr/include/XMLreader.h exists: another copy of XMLreader is installed" >&2
  exit 2
fi

installed=0
remove_packages() {
  [ "$installed" = 1 ] || return 0
  dpkg --purge "${packages[@]}" >"$work/remove.log" 2>&1 || { echo "--- dpkg --purge failed:" >&2; cat "$work/remove.log" >&2; }
  installed=0
}
trap 'remove_packages; finish' EXIT
trap 'exit 130' INT TERM

build="$work/build"
out="$work/packages"
rm -rf "$build" "$out"
if quiet "$work/configure.log" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
     -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr -DXMLREADER_BUILD_TESTS=OFF &&
   quiet "$work/build.log" cmake --build "$build" -j "$jobs" &&
   quiet "$work/deb.log" sh -c 'cd "$1" && cpack -G DEB -B "$2" && cpack -G TGZ -B "$2"' - "$build" "$out"; then
  pass "cpack -G DEB and -G TGZ"
else
  fail "cpack -G DEB and -G TGZ"
  summary deb
  exit 1
fi

deb_file() { echo "$out/${1}_$version-1_$arch.deb"; }
# files DEB: the paths in the package, without ./ and directories.
files() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v '/$' | sort; }
# holds DEB PATTERN...: every extended regular expression matches one of the package's paths.
holds() {
  local deb=$1 list pattern; shift
  list=$(files "$deb") || return 1
  for pattern in "$@"; do
    grep -qE "^$pattern\$" <<<"$list" || { echo "--- $(basename "$deb") has no $pattern:" >&2; echo "$list" >&2; return 1; }
  done
}
lacks() {
  local deb=$1 list pattern; shift
  list=$(files "$deb") || return 1
  for pattern in "$@"; do
    ! grep -qE "^$pattern\$" <<<"$list" || { echo "--- $(basename "$deb") holds $pattern" >&2; return 1; }
  done
}
depends_on_lib() {
  dpkg-deb -f "$(deb_file "$1")" Depends | grep -qF "$lib_package (= $version-1)" ||
    { echo "--- $1 does not depend on $lib_package (= $version-1)" >&2; false; }
}
# same_as_archive NAME: the .tar.gz of package NAME holds the files of its .deb.
same_as_archive() {
  local archive="$out/$1-$version-Linux-$(uname -m).tar.gz"
  diff <(files "$(deb_file "$1")") <(tar -tzf "$archive" | grep -v '/$' | sort) >&2
}

libdir='usr/lib(/[^/]+)?'
check "$lib_package: the shared library, named by its SOVERSION, and the licence" \
  holds "$(deb_file "$lib_package")" "$libdir/libXMLreader\\.so\\.$major" "$libdir/libXMLreader\\.so\\.$version" \
  'usr/share/doc/XMLreader/LICENSE'
check "$lib_package: no development files" lacks "$(deb_file "$lib_package")" "$libdir/libXMLreader\\.(so|a)" \
  'usr/include/.*'
check "libxmlreader-dev: headers, static library, link name, CMake and pkg-config files" \
  holds "$(deb_file libxmlreader-dev)" usr/include/XMLreader.h usr/include/XMLreader/Export.h \
  usr/include/XMLreader/Version.h "$libdir/libXMLreader\\.a" "$libdir/libXMLreader\\.so" \
  "$libdir/cmake/XMLreader/XMLreaderConfig\\.cmake" "$libdir/pkgconfig/XMLreader\\.pc"
check "xmlreader-tools: the driver" holds "$(deb_file xmlreader-tools)" usr/bin/XMLreaderTest
check "libxmlreader-dev and xmlreader-tools depend on $lib_package of this version" \
  eval 'depends_on_lib libxmlreader-dev && depends_on_lib xmlreader-tools'
for package in "${packages[@]}"; do
  check "$package: the .tar.gz holds the same files" same_as_archive "$package"
done

installed=1
if ! quiet "$work/install.log" dpkg -i "$(deb_file "$lib_package")" "$(deb_file libxmlreader-dev)" \
     "$(deb_file xmlreader-tools)"; then
  fail "dpkg -i"
  summary deb
  exit 1
fi
pass "dpkg -i"

driver_listing=$'Starting....\nFle opened successfuly\nNumber of Node objects 3\nhome\tPhone\t:12-34-56\nwork\tPhone\t:98-76-54\n\nAll Node Objects deleted'
driver_runs() {
  local listing
  listing=$(cd "$src/samples" && /usr/bin/XMLreaderTest; printf x)
  [ "${listing%x}" = "$driver_listing" ] || { echo "--- the driver wrote: ${listing%x}" >&2; return 1; }
  # It runs on the installed library, which it finds without a search path of its own.
  ! readelf -d /usr/bin/XMLreaderTest | grep -qE 'R(UN)?PATH' && needs "libXMLreader\\.so\\.$major" /usr/bin/XMLreaderTest
}
check "/usr/bin/XMLreaderTest lists the sample" driver_runs

# installed_consumer NAME TYPE CMAKE-ARGS...: the find_package consumer, with no prefix path,
# finds the package in /usr, reports TYPE, builds and runs.
installed_consumer() {
  local name=$1 type=$2 dir="$work/$1"; shift 2
  rm -rf "$dir"
  quiet "$dir.configure.log" cmake -S "$here/find-package" -B "$dir" -DXMLREADER_WANT="$major.0" "$@" &&
    grep -q "Found XMLreader $version ($type)" "$dir.configure.log" &&
    grep -qE '^XMLreader_DIR:PATH=/usr/lib(/[^/]+)?/cmake/XMLreader$' "$dir/CMakeCache.txt" &&
    quiet "$dir.build.log" cmake --build "$dir" -j "$jobs" &&
    same_output "$dir/ListContacts" "$data"
}
check "find_package consumer on the installed shared library" installed_consumer fp-shared SHARED_LIBRARY
check "find_package consumer on the installed static library" installed_consumer fp-static STATIC_LIBRARY \
  -DXMLREADER_COMPONENTS=static
# pkg_config_installed NAME [--static]: the pkg-config consumer, with the system's search path.
pkg_config_installed() {
  local dir="$work/$1"
  rm -rf "$dir" && mkdir -p "$dir" &&
    quiet "$dir.build.log" env -u PKG_CONFIG_PATH make -C "$here/pkg-config" OUT="$dir" PKG_CONFIG_LIBS="${2:-}" &&
    same_output "$dir/ListContacts" "$data" &&
    if [ "${2:-}" = --static ]; then ! needs 'libXMLreader[^]]*' "$dir/ListContacts"; else
      needs "libXMLreader\\.so\\.$major" "$dir/ListContacts"; fi
}
check "pkg-config consumer on the installed shared library" pkg_config_installed pc-shared
check "pkg-config --static consumer on the installed archive" pkg_config_installed pc-static --static

remove_packages
gone() {
  local package
  for package in "${packages[@]}"; do
    ! dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
      { echo "--- $package is still installed" >&2; return 1; }
  done
  [ ! -e /usr/include/XMLreader.h ] && [ ! -e /usr/bin/XMLreaderTest ] &&
    [ -z "$(find /usr/lib -name 'libXMLreader*' -print -quit)" ]
}
check "dpkg --purge removes every file" gone

summary deb
