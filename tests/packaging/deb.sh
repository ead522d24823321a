#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages the way Debian does (dpkg-buildpackage -us -uc -b, from debian/)
# in a copy of the source tree, so that no build litter lands in the checkout; checks them with
# lintian and hardening-check and checks what each holds; checks that CPack's archives, made
# from the same build tree, hold the same files; installs the packages with `dpkg -i`, runs the
# tools from /usr/bin and their manual pages, builds the find_package and pkg-config consumers
# against /usr and runs them; then removes and purges the packages and checks that none of
# their files and no package in state rc is left. A trap purges them also when a step fails, so that nothing
# run later picks up the installed copy. Needs root and the packages .ci/run installs; refuses
# to run when any of the packages, or XMLreader's header in /usr/include, is there already.
#
# usage: tests/packaging/deb.sh [source-dir] [work-dir]
#   source-dir  XMLreader's source tree (default: the one holding this script)
#   work-dir    where the copy, the build and the packages go (default: a temporary directory)
set -uo pipefail

# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "deb.sh: dpkg -i needs root" >&2; exit 2; }
for tool in dpkg dpkg-deb dpkg-buildpackage dpkg-parsechangelog dh lintian hardening-check cpack; do
  command -v "$tool" >/dev/null || { echo "deb.sh: $tool is missing" >&2; exit 2; }
done
dpkg-query -W -f '${Status}' libjs-jquery 2>/dev/null | grep -qx 'install ok installed' ||
  { echo "deb.sh: libjs-jquery, which libxmlreader-doc depends on, is not installed" >&2; exit 2; }
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib_package="libxmlreader$major"
packages=("$lib_package" libxmlreader-dev xmlreader-tools libxmlreader-doc)
all_packages=("${packages[@]}" "$lib_package-dbgsym" xmlreader-tools-dbgsym)
# known PACKAGE: dpkg has any record of PACKAGE (installed, or removed with its configuration).
known() { [ -n "$(dpkg-query -W -f '${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' ')" ]; }
for package in "${all_packages[@]}"; do
  if known "$package"; then
    echo "deb.sh: dpkg knows $package already; remove it first (dpkg --purge $package)" >&2
    exit 2
  fi
done
if [ -e /usr/include/XMLreader.h ]; then
  echo "deb.sh: /usr/include/XMLreader.h exists: another copy of XMLreader is installed" >&2
  exit 2
fi

installed=0
purge_packages() {
  [ "$installed" = 1 ] || return 0
  dpkg --purge "${all_packages[@]}" >"$work/purge.log" 2>&1 || { echo "--- dpkg --purge failed:" >&2; cat "$work/purge.log" >&2; }
  installed=0
}
trap 'purge_packages; finish' EXIT
trap 'exit 130' INT TERM

# The packages' version is project()'s, with Debian revision 1 or later.
changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
check "debian/changelog's upstream version ($changelog_version) is project()'s ($version)" \
  test "${changelog_version%-*}" = "$version"

copy="$work/source/xmlreader-$version"
out="$work/source"
rm -rf "$out" && mkdir -p "$copy"
build_log="$work/dpkg-buildpackage.log"
# shellcheck disable=SC2016  # $1 and $2 are sh -c's own arguments
if tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' -cf - . | tar -C "$copy" -xf - &&
   quiet "$build_log" sh -c 'cd "$1" && DEB_BUILD_OPTIONS="parallel=$2 ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b' \
     - "$copy" "$jobs"; then
  pass "dpkg-buildpackage -us -uc -b (with the tests and the symbols file at check level 4)"
else
  fail "dpkg-buildpackage -us -uc -b"
  summary deb
  exit 1
fi
changes="$out/xmlreader_${changelog_version}_$arch.changes"
deb_file() {
  local package_arch=$arch
  [ "$1" = libxmlreader-doc ] && package_arch=all
  echo "$out/${1}_${changelog_version}_$package_arch.deb"
}

# The tests ran in the build, and the library's symbols were compared with the symbols file.
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" nocheck "* ]]; then
  check "the build ran the tests" grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$build_log"
fi
# symbols_checked: the build compares the symbols at the level where any difference fails, and
# the library's package carries the symbols file.
symbols_checked() {
  grep -q '^export DPKG_GENSYMBOLS_CHECK_LEVEL = 4$' "$src/debian/rules" &&
    dpkg-deb -I "$(deb_file "$lib_package")" symbols | grep -q "^libXMLreader\\.so\\.$major $lib_package "
}
check "the build compared the library's symbols with debian/$lib_package.symbols" symbols_checked

lintian_ok() {
  quiet "$work/lintian.log" lintian -EvIL +pedantic --fail-on error,warning "$changes" || return 1
  # What is left, with no error or warning: overridden tags, notes, pedantic and experimental ones.
  grep -E '^[IPXO]: ' "$work/lintian.log" | sed 's/^/      lintian /'
  true
}
check "lintian -EvIL +pedantic --fail-on error,warning on the .changes and every package in it" lintian_ok

# hardening_ok DIR: hardening-check passes on every program and on the shared library, but for
# two checks that nothing built on Debian 12 passes the way they are made:
#   - control flow integrity: Debian 12's C start files (crt1.o, crti.o) carry no IBT/SHSTK
#     property, so the linker marks no program or library with it, whatever the flags;
#   - the library's fortified functions: its memcpy, memmove and readlink calls all write into
#     buffers whose size is known only at run time, so none has a checked variant. Its compile
#     lines must carry -D_FORTIFY_SOURCE instead.
hardening_ok() {
  local root=$1 program library
  for program in "$root"/usr/bin/*; do
    quiet "$work/hardening.log" hardening-check --nocfprotection "$program" || return 1
  done
  library=$(echo "$root"/usr/lib/"$triplet"/libXMLreader.so.*.*.*)
  quiet "$work/hardening.log" hardening-check --nocfprotection --nofortify "$library" || return 1
  # One grep: a second one that stopped at its first match would end the first by SIGPIPE.
  grep -qE -- '-DXMLreader_EXPORTS .*-D_FORTIFY_SOURCE=[23] .*-o CMakeFiles/XMLreader\.dir/' "$build_log" ||
    { echo "--- the shared library was not compiled with -D_FORTIFY_SOURCE" >&2; false; }
}
extracted="$work/extracted"
rm -rf "$extracted" && mkdir -p "$extracted" &&
  for package in "${packages[@]}"; do dpkg-deb -x "$(deb_file "$package")" "$extracted"; done
check "hardening-check on XMLreaderCheck, XMLreaderFormat, XMLreaderSelect and the shared library" hardening_ok "$extracted"

# files DEB: the paths in the package, without ./ and directories.
files() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v -e '/$' -e '^$' | sort; }
# holds PACKAGE PATTERN...: every extended regular expression matches one of the package's paths.
holds() {
  local deb list pattern
  deb=$(deb_file "$1"); shift
  list=$(files "$deb") || return 1
  for pattern in "$@"; do
    grep -qE "^$pattern\$" <<<"$list" || { echo "--- $(basename "$deb") has no $pattern:" >&2; echo "$list" >&2; return 1; }
  done
}
# lacks PACKAGE PATTERN...: no path of the package matches any of the patterns.
lacks() {
  local deb list pattern
  deb=$(deb_file "$1"); shift
  list=$(files "$deb") || return 1
  for pattern in "$@"; do
    ! grep -E "^$pattern\$" <<<"$list" >&2 || { echo "--- $(basename "$deb") holds the above, matching $pattern" >&2; return 1; }
  done
}
# field PACKAGE FIELD PATTERN: the control field matches the extended regular expression.
field() {
  dpkg-deb -f "$(deb_file "$1")" "$2" | grep -qE "$3" ||
    { echo "--- $1's $2 does not match $3: $(dpkg-deb -f "$(deb_file "$1")" "$2")" >&2; false; }
}

libdir="usr/lib/$triplet"
# documented PACKAGE: the copyright file, the upstream and the Debian changelog, and no licence
# file besides.
documented() {
  local doc="usr/share/doc/$1"
  holds "$1" "$doc/copyright" "$doc/changelog\\.gz" "$doc/changelog\\.Debian\\.gz" &&
    lacks "$1" '.*/(LICENSE|COPYING)[^/]*'
}
for package in "${packages[@]}"; do
  check "$package: copyright, changelog.gz (CHANGELOG.md) and changelog.Debian.gz; no extra licence file" \
    documented "$package"
done
# runtime_package: the shared library under its soname, nothing to build with, dependencies on
# the C and C++ runtimes, and a shlibs entry asking for (>= MAJOR.x).
runtime_package() {
  holds "$lib_package" "$libdir/libXMLreader\\.so\\.$major" "$libdir/libXMLreader\\.so\\.$version" &&
    lacks "$lib_package" "$libdir/libXMLreader\\.(so|a)" 'usr/include/.*' 'usr/bin/.*' &&
    field "$lib_package" Depends 'libc6 ' && field "$lib_package" Depends 'libstdc\+\+6 ' &&
    dpkg-deb -I "$(deb_file "$lib_package")" shlibs | grep -qE "^libXMLreader $major $lib_package \\(>= $major\\.[0-9.]+\\)\$"
}
check "$lib_package: the shared library under its soname, the runtimes it needs, a (>= $major.x) shlibs entry" \
  runtime_package
# headers_layout: XMLreader.h in /usr/include, every other header in /usr/include/XMLreader/ (the
# storage that the classes hold by value in XMLreader/detail/).
headers_layout() {
  local list
  list=$(files "$(deb_file libxmlreader-dev)" | grep '^usr/include/') || return 1
  holds libxmlreader-dev usr/include/XMLreader.h usr/include/XMLreader/Export.h usr/include/XMLreader/Version.h \
    usr/include/XMLreader/detail/NodeCount.h usr/include/XMLreader/detail/ElementTable.h &&
    ! grep -vE '^usr/include/(XMLreader\.h|XMLreader/(detail/)?[^/]+\.h)$' <<<"$list" >&2
}
check "libxmlreader-dev: XMLreader.h in /usr/include, the other headers in /usr/include/XMLreader/" headers_layout
check "libxmlreader-dev: static library, link name, CMake package and pkg-config files" \
  holds libxmlreader-dev "$libdir/libXMLreader\\.a" "$libdir/libXMLreader\\.so" \
  "$libdir/cmake/XMLreader/XMLreaderConfig\\.cmake" "$libdir/cmake/XMLreader/XMLreaderConfigVersion\\.cmake" \
  "$libdir/pkgconfig/XMLreader\\.pc"
check "libxmlreader-dev depends on $lib_package of the same version" \
  field libxmlreader-dev Depends "$lib_package \\(= $changelog_version\\)"
# tools_package: the three tools and their manual pages, and no driver.
tools_package() {
  holds xmlreader-tools usr/bin/XMLreaderCheck usr/bin/XMLreaderFormat usr/bin/XMLreaderSelect \
    'usr/share/man/man1/XMLreaderCheck\.1\.gz' 'usr/share/man/man1/XMLreaderFormat\.1\.gz' \
    'usr/share/man/man1/XMLreaderSelect\.1\.gz' &&
    lacks xmlreader-tools '.*XMLreaderTest.*'
}
check "xmlreader-tools: the three tools and their manual pages; no driver" tools_package
check "xmlreader-tools depends on $lib_package (>= $major.x) through the symbols" \
  field xmlreader-tools Depends "$lib_package \\(>= $major\\.[0-9.]+\\)"
# doc_package: the HTML reference, whose jquery.js is Debian's, and the examples with the driver.
doc_package() {
  local doc=usr/share/doc/libxmlreader-doc
  holds libxmlreader-doc "$doc/html/index\\.html" "$doc/examples/.*XMLreaderTest\\.cpp" "$doc/examples/.*plim\\.xml" &&
    [ -L "$extracted/$doc/html/jquery.js" ] &&
    [ "$(readlink -m "$extracted/$doc/html/jquery.js")" = "$extracted/usr/share/javascript/jquery/jquery.js" ] &&
    field libxmlreader-doc Depends 'libjs-jquery' ||
    { echo "--- $doc/html/jquery.js is not a link to libjs-jquery's, or the package does not depend on it" >&2; false; }
}
check "libxmlreader-doc: the HTML reference, with Debian's jQuery, and the examples with the driver" doc_package
# descriptions: each package has a synopsis of its own, which starts without an article.
descriptions() {
  local package synopses
  synopses=$(for package in "${packages[@]}"; do dpkg-deb -f "$(deb_file "$package")" Description | head -n 1; done)
  [ "$(sort -u <<<"$synopses" | wc -l)" = "${#packages[@]}" ] && ! grep -iE '^(a|an|the) ' <<<"$synopses" >&2 ||
    { echo "--- the synopses: $synopses" >&2; false; }
}
check "each package has a synopsis of its own" descriptions
# only_tools_on_path: no package but xmlreader-tools puts a program into a directory on PATH.
only_tools_on_path() {
  local package
  for package in "${packages[@]}"; do
    [ "$package" = xmlreader-tools ] || lacks "$package" 'usr/(s?bin|games)/.*' || return 1
  done
}
check "no package but xmlreader-tools puts a program on PATH" only_tools_on_path

# CPack's archives, from the same build tree, hold the packages' files, but for the Debian
# documentation files (the archives keep the licence in share/doc/XMLreader/ instead) and
# with the manual pages uncompressed.
archives="$work/archives"
debian_only='^usr/share/(doc/[^/]+/(copyright|changelog(\.Debian)?\.gz)|lintian/overrides/.*)$'
same_as_archive() {
  local package=$1 archive
  archive="$archives/$1-$version-Linux-$(uname -m).tar.gz"
  diff <(files "$(deb_file "$package")" | grep -vE "$debian_only" | sed -E 's|^(usr/share/man/.*)\.gz$|\1|') \
    <(tar -tzf "$archive" | sed 's|^\./||' | grep -v -e '/$' -e '^$' -e '^usr/share/doc/XMLreader/LICENSE$' | sort) >&2
}
# shellcheck disable=SC2016  # $1 and $2 are sh -c's own arguments
if quiet "$work/cpack.log" sh -c 'cd "$1"/obj-* && cpack -G TGZ -B "$2"' - "$copy" "$archives"; then
  pass "cpack -G TGZ in the packages' build tree"
  for package in "$lib_package" libxmlreader-dev xmlreader-tools; do
    check "$package: the .tar.gz holds the same files" same_as_archive "$package"
  done
else
  fail "cpack -G TGZ in the packages' build tree"
fi

installed=1
debs=()
for package in "${packages[@]}"; do debs+=("$(deb_file "$package")"); done
if ! quiet "$work/install.log" dpkg -i "${debs[@]}"; then
  fail "dpkg -i"
  summary deb
  exit 1
fi
pass "dpkg -i ${packages[*]}"

# The tools run on the installed library, which they find without a search path of their own.
tools_run() {
  local tool
  for tool in XMLreaderCheck XMLreaderFormat XMLreaderSelect; do
    ! readelf -d "/usr/bin/$tool" | grep -qE 'R(UN)?PATH' && needs "libXMLreader\\.so\\.$major" "/usr/bin/$tool" &&
      "/usr/bin/$tool" --version | grep -qx "$tool $version" || { echo "--- /usr/bin/$tool" >&2; return 1; }
  done
  quiet "$work/check.log" /usr/bin/XMLreaderCheck --werror "$data" "$src/samples/plim.xml" &&
    /usr/bin/XMLreaderFormat "$src/samples/plim.xml" >"$work/plim.formatted" &&
    quiet "$work/format-check.log" /usr/bin/XMLreaderFormat --check "$work/plim.formatted" &&
    [ "$(/usr/bin/XMLreaderSelect --element -f phone "$src/samples/plim.xml")" = \
      "$(printf 'element\tphone\nhome\t12-34-56\nwork\t98-76-54')" ]
}
check "XMLreaderCheck, XMLreaderFormat and XMLreaderSelect from /usr/bin" tools_run
check "the installed HTML reference's jquery.js leads to libjs-jquery's file" \
  test -f /usr/share/doc/libxmlreader-doc/html/jquery.js -a -L /usr/share/doc/libxmlreader-doc/html/jquery.js
man_pages() {
  local tool
  for tool in XMLreaderCheck XMLreaderFormat XMLreaderSelect; do
    MANWIDTH=80 man -l "/usr/share/man/man1/$tool.1.gz" 2>"$work/man.err" | grep -q "$tool" &&
      [ ! -s "$work/man.err" ] || { echo "--- man -l $tool.1.gz:" >&2; cat "$work/man.err" >&2; return 1; }
  done
}
if command -v man >/dev/null; then
  check "man -l on the tools' manual pages, without a warning" man_pages
fi

# installed_consumer NAME TYPE CMAKE-ARGS...: the find_package consumer, with no prefix path,
# finds the package in /usr, reports TYPE, builds and runs.
installed_consumer() {
  local name=$1 type=$2 dir="$work/$1"; shift 2
  rm -rf "$dir"
  quiet "$dir.configure.log" cmake -S "$here/find-package" -B "$dir" -DXMLREADER_WANT="$major.0" "$@" &&
    grep -q "Found XMLreader $version ($type)" "$dir.configure.log" &&
    grep -qE "^XMLreader_DIR:PATH=/$libdir/cmake/XMLreader\$" "$dir/CMakeCache.txt" &&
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

# Every path the packages installed, to compare with what is left after the purge.
listed="$work/installed-paths"
for package in "${packages[@]}"; do dpkg -L "$package"; done | sort -u >"$listed"
# none_known: dpkg has no record of any of the packages, not even one in state rc.
none_known() {
  local package left=0
  for package in "${all_packages[@]}"; do
    ! known "$package" || { echo "--- dpkg still knows $package: $(dpkg-query -W -f '${db:Status-Abbrev}' "$package")" >&2; left=1; }
  done
  [ "$left" = 0 ]
}
# With no configuration files and no maintainer scripts (ldconfig runs by trigger), removing
# the packages leaves nothing for a purge to do.
removed_clean() { quiet "$work/remove.log" dpkg -r "${packages[@]}" && none_known; }
check "dpkg -r leaves none of the packages in state rc" removed_clean
purge_packages
# gone: each path the packages listed is gone but for a directory that another package owns
# or that holds other files, and dpkg knows none of the packages.
gone() {
  local path left=0
  while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ] &&
       { dpkg-query -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; }; then
      continue
    fi
    echo "--- left after the purge: $path" >&2
    left=1
  done <"$listed"
  [ "$left" = 0 ] && [ -s "$listed" ] && none_known
}
check "dpkg --purge leaves no file of the packages and none of them in state rc" gone

summary deb
