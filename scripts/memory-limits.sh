#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The driver and the tools under every address-space limit (ulimit -v) from the least they can
# start under to 128 MiB: in 16 KiB steps up to 16 MiB, then in 1 MiB steps. At each limit a
# run must end exactly as the run without a limit (status, standard output and error), or with
# status 1 and "out of memory" on standard error; a tool's standard output is then the start of
# what the run without a limit wrote (the driver's reader still says "All Node Objects deleted"
# as it is destroyed). Anything else fails: an abort (134), a crash (139), status 0 with other
# output (the driver's "Unable to open file" for a file that is there), a status 1 that does
# not say why.
#
#   scripts/memory-limits.sh [BUILD_DIR [PROGRAM...]]
#
# BUILD_DIR (default: build at the top of the tree) holds XMLreaderTest and tools/; a Release
# build, as sanitizers reserve far more address space than these limits. PROGRAM is any of
# driver (XMLreaderTest on samples/plim.xml), check (XMLreaderCheck), check-tree (with --tree),
# format (XMLreaderFormat), format-check (with --check), format-check-stdin (--check -, the
# file on standard input), select (XMLreaderSelect --fields name,address/city) and select-json
# (--json, whole records), the tools on a 1 MiB file of contacts from bench/gen.py; all of them
# by default. Below the least limit, the floor, the
# dynamic loader cannot map the program and its libraries and the run ends with status 127
# before the program runs: the floor is measured for each program, and the scan starts there.
# The programs are scanned two at a time. Exit status 0 when every run ended as it must, 1
# otherwise, 2 when the scan could not be set up.
set -uo pipefail

start_dir=$PWD
root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${1:-$root/build}
case $build in
    /*) ;;
    *) build=$start_dir/$build ;;
esac
[ $# -gt 0 ] && shift
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(driver check check-tree format format-check format-check-stdin select select-json)

for binary in "$build/XMLreaderTest" "$build/tools/XMLreaderCheck" "$build/tools/XMLreaderFormat" \
    "$build/tools/XMLreaderSelect"; do
    [ -x "$binary" ] || { echo "memory-limits: $binary is missing" >&2; exit 2; }
done
work=$(mktemp -d /tmp/xmlreader-memory-limits-XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen.py" contacts --size 1048576 "$work/contacts.xml" || exit 2
cp "$root/samples/plim.xml" "$work/plim.xml" || exit 2
: >"$work/empty"
ulimit -c 0  # no core files from the runs that abort

# Sets command to the program's command line, run in $work, and input to its standard input.
command_of() {
    input=$work/empty
    case $1 in
        driver) command=("$build/XMLreaderTest") ;;
        check) command=("$build/tools/XMLreaderCheck" contacts.xml) ;;
        check-tree) command=("$build/tools/XMLreaderCheck" --tree contacts.xml) ;;
        format) command=("$build/tools/XMLreaderFormat" contacts.xml) ;;
        format-check) command=("$build/tools/XMLreaderFormat" --check contacts.xml) ;;
        format-check-stdin)
            command=("$build/tools/XMLreaderFormat" --check -)
            input=$work/contacts.xml
            ;;
        select) command=("$build/tools/XMLreaderSelect" --fields name,address/city contacts.xml) ;;
        select-json) command=("$build/tools/XMLreaderSelect" --json contacts.xml) ;;
        *) return 1 ;;
    esac
}

# run NAME LIMIT_KIB (0: none): the program's status; its output in $work/NAME.out and .err.
# The shell's own note on a run killed by a signal goes to /dev/null.
run() {
    local name=$1 limit=$2 input
    local -a command
    command_of "$name"
    {
        (
            cd "$work" || exit 126
            [ "$limit" -eq 0 ] || ulimit -v "$limit"
            exec "${command[@]}"
        ) >"$work/$name.out" 2>"$work/$name.err" <"$input"
    } 2>/dev/null
    echo "$?"
}

# scan NAME: the floor, then every limit; one summary line, and a line for each wrong run.
scan() {
    local name=$1
    local expected_status status limit low high floor tried=0 wrong=0 short=0 short_low=0 short_high=0
    declare -A seen=()
    expected_status=$(run "$name" 0)
    if [ "$expected_status" != 0 ] && [ "$expected_status" != 1 ]; then
        printf '%s: FAIL: without a limit, status %s: %s\n' "$name" "$expected_status" \
            "$(head -c 200 "$work/$name.err" | tr '\n' '|')"
        return 1
    fi
    cp "$work/$name.out" "$work/$name.expected.out"
    cp "$work/$name.err" "$work/$name.expected.err"
    local expected_size
    expected_size=$(stat -c %s "$work/$name.expected.out")

    # The floor: the least limit, to 16 KiB, under which the run does not end with 127. The
    # loader fails under any limit below it, so halving finds it.
    low=0
    high=131072
    while [ $((high - low)) -gt 16 ]; do
        limit=$(((low + high) / 2 / 16 * 16))
        [ "$limit" -le "$low" ] && limit=$((low + 16))
        if [ "$(run "$name" "$limit")" = 127 ]; then low=$limit; else high=$limit; fi
    done
    floor=$high

    limit=$floor
    while [ "$limit" -le 131072 ]; do
        status=$(run "$name" "$limit")
        tried=$((tried + 1))
        seen[$status]=$((${seen[$status]:-0} + 1))
        local verdict=""
        if [ "$status" = "$expected_status" ] && cmp -s "$work/$name.out" "$work/$name.expected.out" &&
            cmp -s "$work/$name.err" "$work/$name.expected.err"; then
            :
        elif [ "$status" = 1 ] && grep -q "out of memory" "$work/$name.err"; then
            short=$((short + 1))
            [ "$short_low" != 0 ] || short_low=$limit
            short_high=$limit
            local size
            size=$(stat -c %s "$work/$name.out")
            if [ "$name" != driver ] && { [ "$size" -gt "$expected_size" ] ||
                ! cmp -s -n "$size" "$work/$name.out" "$work/$name.expected.out"; }; then
                verdict="out of memory, but standard output is not the start of the full output"
            fi
        elif [ "$status" = 0 ]; then
            verdict="status 0 with other output than without a limit"
        elif [ "$status" = 1 ]; then
            verdict="status 1 without \"out of memory\""
        else
            verdict="status $status"
        fi
        if [ -n "$verdict" ]; then
            wrong=$((wrong + 1))
            printf '%s: FAIL at %d KiB: %s: %s\n' "$name" "$limit" "$verdict" \
                "$(head -c 200 "$work/$name.err" | tr '\n' '|')"
        fi
        if [ "$limit" -lt 16384 ]; then limit=$((limit + 16)); else limit=$((limit + 1024)); fi
    done
    local statuses=""
    for status in $(printf '%s\n' "${!seen[@]}" | sort -n); do
        statuses+=" $status:${seen[$status]}"
    done
    local memory="never out of memory"
    [ "$short" = 0 ] || memory="out of memory under $short limits, from $short_low to $short_high KiB"
    printf '%s: floor %d KiB, %d limits to 131072 KiB, statuses (status:runs)%s (%s; status %s without a limit); %s\n' \
        "$name" "$floor" "$tried" "$statuses" "$memory" "$expected_status" \
        "$([ "$wrong" = 0 ] && echo "all as they must be" || echo "$wrong WRONG")"
    [ "$wrong" = 0 ]
}

failed=0
pids=()
for name in "${programs[@]}"; do
    command_of "$name" || { echo "memory-limits: unknown program '$name'" >&2; exit 2; }
done
# Two at a time, each printing its lines when it is done.
for ((i = 0; i < ${#programs[@]}; i += 2)); do
    pids=()
    for name in "${programs[@]:i:2}"; do
        scan "$name" >"$work/$name.log" 2>&1 &
        pids+=($!)
    done
    for j in "${!pids[@]}"; do
        wait "${pids[$j]}" || failed=1
        cat "$work/${programs[$((i + j))]}.log"
    done
done
if [ "$failed" != 0 ]; then
    echo "memory-limits: FAILED" >&2
    exit 1
fi
echo "memory-limits: every run ended as it must"
