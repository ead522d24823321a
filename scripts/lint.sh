#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Formatting and static checks of every C++ file in the tree:
#   1. clang-format: each tracked .cpp and .h must be formatted as .clang-format says
#   2. clang-tidy:   the checks of .clang-tidy (tests/.clang-tidy for the tests), on every .cpp
#   3. cppcheck:     warning, performance, portability and style, less the suppressions in
#                    scripts/cppcheck-suppressions.txt and in the code (// cppcheck-suppress ID)
# All three run; the exit status is 1 when any of them found something, 2 when the tools or the
# build could not be set up.
#
#   scripts/lint.sh [build-dir]
#
# build-dir (default: build-lint at the top of the tree) supplies compile_commands.json. When it
# has none, it is configured with tests and benchmarks on, so that every .cpp file of the build
# is in it.
# fuzz/*.cpp (built only with Clang and XMLREADER_BUILD_FUZZERS) and tests/packaging/*.cpp
# (built by tests/packaging/run.sh) are not in that database: clang-tidy checks them with
# -std=c++17 and the library's include directories given by hand.
#
# Missing tools and libraries are installed with apt-get when run as root. The versions used
# here are clang-format 14, clang-tidy 14 and cppcheck 2.10 (Debian 12); other versions may
# format or report differently. CLANG_FORMAT, CLANG_TIDY, CPPCHECK and JOBS override the
# programs and the number of parallel clang-tidy runs (default: nproc).
set -uo pipefail

start_dir=$PWD
cd "$(dirname "$0")/.." || exit 2
root=$(pwd -P)
build=${1:-$root/build-lint}
case $build in
    /*) ;;
    *) build=$start_dir/$build ;;
esac

say() { printf 'lint: %s\n' "$*" >&2; }
die() {
    say "$*"
    exit 2
}

# ---- tools ---------------------------------------------------------------------------------

pick() {
    local tool
    for tool in "$@"; do
        if command -v "$tool" >/dev/null 2>&1; then
            echo "$tool"
            return
        fi
    done
}
has_cmake_package() { [ -n "$(find /usr/lib /usr/share /usr/local -name "$1" -print -quit 2>/dev/null)" ]; }

need=()  # without these nothing can be checked
want=()  # the benchmark peers' libraries: CMake leaves the peers out without them
[ -n "$(pick clang-format-14 clang-format)" ] || need+=(clang-format)
[ -n "$(pick clang-tidy-14 clang-tidy)" ] || need+=(clang-tidy)
command -v cppcheck >/dev/null 2>&1 || need+=(cppcheck)
if [ ! -f "$build/compile_commands.json" ]; then
    # What configuring with tests and benchmarks needs.
    command -v cmake >/dev/null 2>&1 || need+=(cmake)
    command -v make >/dev/null 2>&1 || need+=(make)
    command -v c++ >/dev/null 2>&1 || need+=(g++)
    has_cmake_package GTestConfig.cmake || need+=(libgtest-dev)
    has_cmake_package benchmarkConfig.cmake || need+=(libbenchmark-dev)
    has_cmake_package pugixml-config.cmake || want+=(libpugixml-dev)
    has_cmake_package tinyxml2-config.cmake || want+=(libtinyxml2-dev)
    has_cmake_package expat-config.cmake || want+=(libexpat1-dev)
fi
can_install=0
[ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1 && can_install=1
if [ ${#need[@]} -gt 0 ] && [ $can_install = 0 ]; then
    die "missing: ${need[*]} (Debian packages); install them, or run as root to have them installed"
fi
if [ $can_install = 1 ] && [ $((${#need[@]} + ${#want[@]})) -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    say "installing ${need[*]} ${want[*]}"
    apt-get update -qq >&2 || say "apt-get update failed"
    if [ ${#need[@]} -gt 0 ]; then
        apt-get install -y -qq "${need[@]}" >&2 || die "could not install ${need[*]}"
    fi
    if [ ${#want[@]} -gt 0 ]; then
        apt-get install -y -qq "${want[@]}" >&2 || say "could not install ${want[*]}"
    fi
fi

CLANG_FORMAT=${CLANG_FORMAT:-$(pick clang-format-14 clang-format)}
CLANG_TIDY=${CLANG_TIDY:-$(pick clang-tidy-14 clang-tidy)}
CPPCHECK=${CPPCHECK:-cppcheck}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for tool in "$CLANG_FORMAT" "$CLANG_TIDY" "$CPPCHECK"; do
    command -v "$tool" >/dev/null 2>&1 || die "cannot run $tool"
done
say "$("$CLANG_FORMAT" --version | head -n 1); $("$CLANG_TIDY" --version | grep -m 1 -i version |
    sed 's/^ *//'); $("$CPPCHECK" --version)"

# ---- files -----------------------------------------------------------------------------------

# Tracked files only: a fresh clone is what CI checks. Version.h.in is a CMake template
# with @VARIABLES@ in it, not C++, and is left out.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t format_files < <(git -C "$root" ls-files -- '*.cpp' '*.h')
else
    mapfile -t format_files < <(cd "$root" && find include src driver tools tests bench fuzz examples \
        \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sed 's|^\./||' | sort)
fi
cpp_files=()
for file in "${format_files[@]}"; do
    [[ $file == *.cpp ]] && cpp_files+=("$file")
done
[ ${#cpp_files[@]} -gt 0 ] || die "no C++ files found under $root"

logs=$build/lint-logs
mkdir -p "$build" || die "cannot create $build"
rm -rf "$logs"
mkdir -p "$logs/tidy"
failed=()

# ---- 1. clang-format -----------------------------------------------------------------------

say "clang-format: ${#format_files[@]} files"
if ! "$CLANG_FORMAT" --dry-run --Werror "${format_files[@]}" >"$logs/format.log" 2>&1; then
    pattern='s/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p'
    mapfile -t unformatted < <(sed -n "$pattern" "$logs/format.log" | sort -u)
    cat "$logs/format.log"
    if [ ${#unformatted[@]} -gt 0 ]; then
        say "clang-format: ${#unformatted[@]} files differ from .clang-format; to fix them:"
        say "  $CLANG_FORMAT -i ${unformatted[*]}"
    else
        say "clang-format failed"
    fi
    failed+=(clang-format)
fi

# ---- compile database --------------------------------------------------------------------------

database=$build/compile_commands.json
if [ ! -f "$database" ]; then
    # CMP0128: with cmake_minimum_required(3.21) CMake writes no -std flag when the compiler's
    # default (g++ 12: gnu++17) already satisfies cxx_std_17, although CXX_EXTENSIONS is OFF;
    # clang-tidy's own default (gnu++14) would then apply. NEW makes the database say -std=c++17.
    say "configuring $build for the compile database"
    cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DXMLREADER_BUILD_TESTS=ON \
        -DXMLREADER_BUILD_BENCHMARKS=ON -DCMAKE_POLICY_DEFAULT_CMP0128=NEW >"$logs/cmake.log" 2>&1 || {
        cat "$logs/cmake.log" >&2
        die "cmake could not configure $build"
    }
    [ -f "$database" ] || die "cmake wrote no $database"
fi
[ -f "$build/include/XMLreader/Version.h" ] ||
    die "$build/include/XMLreader/Version.h is missing: is $build a build of this tree?"

# ---- 2. clang-tidy -------------------------------------------------------------------------

# One job per line: how the file gets its flags, then the file.
jobs_file=$logs/tidy-jobs
: >"$jobs_file"
in_database() { grep -qF "\"file\": \"$root/$1\"" "$database"; }
missing=()
for file in "${cpp_files[@]}"; do
    if in_database "$file"; then
        echo "db $file" >>"$jobs_file"
    elif [[ $file == bench/peer_*.cpp ]] && in_database bench/XMLreaderBench.cpp; then
        say "clang-tidy: $file skipped: CMake left it out, its XML library is not installed"
    elif [[ $file == fuzz/* || $file == tests/packaging/* ]]; then
        echo "manual $file" >>"$jobs_file"
        # fuzz_reader.cpp is also built with XMLREADER_FUZZ_BOUNDARY, which changes its code.
        if grep -q XMLREADER_FUZZ_BOUNDARY "$root/$file"; then echo "boundary $file" >>"$jobs_file"; fi
    else
        missing+=("$file")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    say "clang-tidy: not in $database: ${missing[*]}"
    say "  configure $build with -DXMLREADER_BUILD_TESTS=ON -DXMLREADER_BUILD_BENCHMARKS=ON (and the"
    say "  peer libraries installed), or give lint.sh a new build directory"
    failed+=(clang-tidy)
fi

tidy_one() {
    local kind=$1 file=$2 log
    log=$LINT_LOGS/tidy/$(echo "$kind-$file" | tr '/' '_').log
    # -std=c++17 also for a database that lacks it (see CMP0128 above); the last -std wins.
    local args=(--quiet -p "$LINT_BUILD" --extra-arg=-std=c++17)
    local manual=(-- -std=c++17 "-I$LINT_ROOT/include" "-I$LINT_ROOT/src" "-I$LINT_BUILD/include")
    case $kind in
        db) "$LINT_CLANG_TIDY" "${args[@]}" "$LINT_ROOT/$file" ;;
        manual) "$LINT_CLANG_TIDY" --quiet "$LINT_ROOT/$file" "${manual[@]}" ;;
        boundary) "$LINT_CLANG_TIDY" --quiet "$LINT_ROOT/$file" "${manual[@]}" -DXMLREADER_FUZZ_BOUNDARY ;;
    esac >"$log" 2>&1
    echo $? >"$log.rc"
}
export -f tidy_one
export LINT_LOGS=$logs LINT_BUILD=$build LINT_ROOT=$root LINT_CLANG_TIDY=$CLANG_TIDY

say "clang-tidy: $(wc -l <"$jobs_file") runs, $JOBS at a time"
# shellcheck disable=SC2016  # $0 and $1 are bash -c's own arguments
xargs -P "$JOBS" -L 1 bash -c 'tidy_one "$0" "$1"' <"$jobs_file"

tidy_failed=0
: >"$logs/tidy-findings"
for rc_file in "$logs"/tidy/*.rc; do
    [ -e "$rc_file" ] || continue
    log=${rc_file%.rc}
    # A header's findings come once per file that includes it: they are listed once.
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" | sed "s|^$root/||" >>"$logs/tidy-findings"
    if [ "$(cat "$rc_file")" != 0 ]; then
        tidy_failed=1
        # A run that failed without a diagnostic (a crash, a bad option): show all of it.
        grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" || cat "$log"
    fi
done
if [ -s "$logs/tidy-findings" ]; then
    sort -u "$logs/tidy-findings" -o "$logs/tidy-findings"
    cat "$logs/tidy-findings"
    say "clang-tidy: $(wc -l <"$logs/tidy-findings") findings (logs in $logs/tidy)"
    tidy_failed=1
fi
if [ "$tidy_failed" = 1 ] && [[ " ${failed[*]} " != *" clang-tidy "* ]]; then failed+=(clang-tidy); fi

# ---- 3. cppcheck ---------------------------------------------------------------------------

say "cppcheck: ${#cpp_files[@]} files"
if ! (cd "$root" && "$CPPCHECK" --enable=warning,performance,portability,style --std=c++17 \
    --language=c++ --library=posix --library=googletest --inline-suppr \
    --suppressions-list=scripts/cppcheck-suppressions.txt --error-exitcode=1 --quiet \
    -j "$JOBS" -I include -I src -I tests/support -I tools -I "$build/include" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
    "${cpp_files[@]}") >"$logs/cppcheck.log" 2>&1; then
    cat "$logs/cppcheck.log"
    say "cppcheck: $(grep -cE '^[^ ]+:[0-9]+:[0-9]+: ' "$logs/cppcheck.log") findings"
    failed+=(cppcheck)
fi

# ---- result --------------------------------------------------------------------------------

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "clang-format, clang-tidy and cppcheck: no findings"
