#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the fuzz targets and runs each for a bounded time on a copy of the seed corpus.
#
#   fuzz/run.sh [seconds per target, default 60] [build directory]
#
# Without a build directory, one is configured with clang++-14 (or $FUZZ_CXX) in a temporary
# directory; a given one is configured there if it is new, and built. Exits non-zero on any
# finding (crash, leak, timeout, out of memory, sanitizer report, failed check) and then keeps
# the work directory with the logs and the inputs that failed.
set -eu

LIMIT=${1:-60}
FUZZ_DIR=$(cd "$(dirname "$0")" && pwd)
ROOT_DIR=$(dirname "$FUZZ_DIR")
CXX=${FUZZ_CXX:-clang++-14}
RUNTIME_PACKAGE=libclang-rt-14-dev
TARGETS="fuzz_reader fuzz_reader_boundary fuzz_node fuzz_writer fuzz_stream fuzz_check"
# The tables' hash keys are drawn per process; a fixed seed lets a finding be run again alike.
export XMLREADER_HASH_SEED="${XMLREADER_HASH_SEED:-1}"

case $LIMIT in
    '' | *[!0-9]*) echo "run.sh: the time limit must be a number of seconds, not '$LIMIT'" >&2; exit 2 ;;
esac

WORK=$(mktemp -d "${TMPDIR:-/tmp}/xmlreader-fuzz-XXXXXX")
KEEP_WORK=0
trap '[ "$KEEP_WORK" = 1 ] || rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
BUILD=${2:-$WORK/build}
# The targets run in their work directories: a build directory given relative is made absolute.
case $BUILD in
    /*) ;;
    *) BUILD=$(pwd)/$BUILD ;;
esac

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# Links a trivial fuzzer: shows whether libFuzzer and the sanitizer runtimes are there.
can_link_fuzzer() {
    cat > "$WORK/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
EOF
    "$CXX" -fsanitize=fuzzer,address,undefined "$WORK/probe.cpp" -o "$WORK/probe" > "$WORK/probe.log" 2>&1
}

check_toolchain() {
    command -v "$CXX" > /dev/null 2>&1 || fail "$CXX not found (Debian: apt-get install clang-14, or set FUZZ_CXX)"
    can_link_fuzzer && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null 2>&1; then
        echo "run.sh: libFuzzer or the sanitizer runtimes are missing; installing $RUNTIME_PACKAGE"
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y "$RUNTIME_PACKAGE" || { apt-get update && apt-get install -y "$RUNTIME_PACKAGE"; } ||
            fail "could not install $RUNTIME_PACKAGE"
        can_link_fuzzer && return 0
    fi
    cat "$WORK/probe.log" >&2
    fail "$CXX cannot link -fsanitize=fuzzer,address,undefined: install $RUNTIME_PACKAGE (as root: apt-get install $RUNTIME_PACKAGE)"
}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    check_toolchain
    cmake -S "$ROOT_DIR" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DXMLREADER_BUILD_FUZZERS=ON -DXMLREADER_BUILD_TESTS=OFF -DXMLREADER_BUILD_DRIVER=OFF > "$WORK/configure.log" 2>&1 ||
        { cat "$WORK/configure.log" >&2; fail "configuring $BUILD failed"; }
elif ! grep -q '^XMLREADER_BUILD_FUZZERS:BOOL=ON' "$BUILD/CMakeCache.txt"; then
    fail "$BUILD is not configured with -DXMLREADER_BUILD_FUZZERS=ON"
fi
# shellcheck disable=SC2086 # the target names are words
cmake --build "$BUILD" --parallel "$(nproc 2> /dev/null || echo 2)" --target $TARGETS > "$WORK/build.log" 2>&1 ||
    { cat "$WORK/build.log" >&2; fail "building the fuzz targets in $BUILD failed"; }

# Where the targets land depends on where the project sits in the build tree.
find_target() {
    for candidate in "$BUILD/fuzz/$1" "$BUILD/$1"; do
        [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    find "$BUILD" -type f -name "$1" -perm -u+x | head -n 1
}

FOUND=0
run_target() {  # target, seed corpus, further libFuzzer options
    target=$1
    seeds=$2
    shift 2
    binary=$(find_target "$target")
    [ -n "$binary" ] || fail "no $target in $BUILD"
    dir=$WORK/$target
    mkdir -p "$dir/corpus" "$dir/findings"
    cp "$FUZZ_DIR/corpus/$seeds/"* "$dir/corpus/"
    rc=0
    # TMPDIR: the file fuzz_reader hands to the reader stays in the work directory.
    (cd "$dir" && TMPDIR=$dir "$binary" -max_total_time="$LIMIT" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/" "$@" corpus) > "$dir/log.txt" 2>&1 || rc=$?

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log.txt" | tail -n 1)
    echo "$target: exit $rc, ${executions:-?} executions, ${coverage:-no coverage line}, corpus $(find "$dir/corpus" -type f | wc -l) files"
    if [ "$rc" != 0 ] || [ -n "$(ls "$dir/findings")" ] ||
        grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|^fuzz_(reader|node|writer|stream|check): ' "$dir/log.txt"; then
        FOUND=1
        echo "---- $target found something; the end of its log:"
        tail -n 40 "$dir/log.txt"
        for input in "$dir/findings/"*; do
            [ -f "$input" ] || continue
            echo "---- $input ($(wc -c < "$input") bytes), start:"
            od -A d -c "$input" | head -n 16
        done
    fi
}

run_target fuzz_reader reader -dict="$FUZZ_DIR/reader.dict"
run_target fuzz_reader_boundary reader -dict="$FUZZ_DIR/reader.dict"
run_target fuzz_node node
run_target fuzz_writer writer -dict="$FUZZ_DIR/reader.dict"
run_target fuzz_stream reader -dict="$FUZZ_DIR/reader.dict"
run_target fuzz_check reader -dict="$FUZZ_DIR/reader.dict"

if [ "$FOUND" = 1 ]; then
    KEEP_WORK=1
    fail "findings above; logs and inputs are kept in $WORK"
fi
echo "run.sh: nothing found in ${LIMIT}s per target"
