#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the XMLreaderTest driver under valgrind's memcheck on a few plim.xml files, each in a
# directory of its own, and checks for each: the exact standard output, nothing on standard
# error, exit status 0, no memcheck error, no block lost and plim.xml closed at exit.
#
# Usage: tests/tools/valgrind-driver.sh [driver]    (default: build/XMLreaderTest of this checkout)
# The driver must be a build without XMLREADER_SANITIZE: ASan and valgrind cannot run together.
#
# What counts as a leak: definitely, indirectly and possibly lost must be 0, and so must still
# reachable, except for two kinds of block that belong to the runtime, not to this project: the
# buffer stdio gives a stream, and what libstdc++ allocates while it is loaded, before main (its
# emergency exception pool). Valgrind normally has glibc and libstdc++ release both at exit; the
# suppressions below only matter where that does not happen. They match reachable blocks only,
# so the same blocks lost, or any block the library or the driver keeps, still fail. Reachable
# blocks cannot be accepted in general: a node never released stays reachable, since the node
# pool keeps a pointer to its slab.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
driver=${1:-$root/build/XMLreaderTest}
if [[ ! -f $driver || ! -x $driver ]]; then
    echo "valgrind-driver: no driver program at $driver (build it first)" >&2
    exit 2
fi
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")  # the cases run elsewhere
if grep -q __asan_init "$driver"; then
    echo "valgrind-driver: $driver is built with AddressSanitizer; use a build without XMLREADER_SANITIZE" >&2
    exit 2
fi

if ! command -v valgrind >/dev/null; then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        echo "valgrind-driver: installing valgrind" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq valgrind >/dev/null
    else
        echo "valgrind-driver: valgrind is not installed (Debian: apt-get install valgrind)" >&2
        exit 2
    fi
fi

work=$(mktemp -d /tmp/valgrind-driver-XXXXXX)
trap 'rm -rf "$work"' EXIT

cat >"$work/runtime.supp" <<'EOF'
{
   stdio-stream-buffer
   Memcheck:Leak
   match-leak-kinds: reachable
   fun:malloc
   fun:_IO_file_doallocate
}
{
   libstdc++-allocations-before-main
   Memcheck:Leak
   match-leak-kinds: reachable
   fun:malloc
   obj:*/libstdc++.so*
   ...
   fun:_dl_init
}
EOF

readonly kErrorExit=99  # valgrind's status when memcheck found an error; the driver's is 0
vg_opts=(--leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all
         "--error-exitcode=$kErrorExit" --track-fds=yes --num-callers=40
         --suppressions="$work/runtime.supp")

# The driver's whole output: the reader's message, the node count, the child lines, the report.
output() {  # ok|fail, count, child lines
    local message="Unable to open file"
    [[ $1 == ok ]] && message="Fle opened successfuly"
    printf 'Starting....\n%s\nNumber of Node objects %s\n%s\nAll Node Objects deleted' "$message" "$2" "$3"
}

failures=0
fail() {  # case, what went wrong
    echo "valgrind-driver: $1: $2" >&2
    failures=$((failures + 1))
}

# Runs the driver in $work/<case>, which holds the case's plim.xml (or none), and checks it.
run_case() {  # case, expected standard output
    local name=$1 expected=$2 status=0 before=$failures
    local log=$work/$name.vg out=$work/$name.out err=$work/$name.err want=$work/$name.expected
    printf '%s' "$expected" >"$want"
    (cd "$work/$name" && exec timeout 600 valgrind "${vg_opts[@]}" --log-file="$log" "$driver" >"$out" 2>"$err") ||
        status=$?

    case $status in
        0) ;;
        "$kErrorExit") fail "$name" "memcheck reported errors or leaks" ;;
        124) fail "$name" "did not end within 600 s" ;;
        *) fail "$name" "exit status $status, expected 0" ;;
    esac
    if [[ ! -s $log ]]; then
        fail "$name" "valgrind wrote no log"
    else
        grep -q 'ERROR SUMMARY: 0 errors' "$log" || fail "$name" "memcheck error summary is not 0"
        if ! grep -q 'All heap blocks were freed' "$log"; then
            local kind
            for kind in 'definitely lost' 'indirectly lost' 'possibly lost' 'still reachable'; do
                grep -q "$kind: 0 bytes in 0 blocks" "$log" || fail "$name" "$kind is not 0"
            done
        fi
        if grep -Eq 'Open file descriptor [0-9]+: (.*/)?plim\.xml$' "$log"; then
            fail "$name" "plim.xml is still open at exit"
        fi
    fi
    if ! cmp -s "$want" "$out"; then
        fail "$name" "standard output differs from the expected bytes ($(cmp "$want" "$out" 2>&1 | sed "s|$work/||g"))"
        echo "  expected (first 300 bytes, cat -A):" >&2
        head -c 300 "$want" | cat -A >&2
        echo >&2
        echo "  actual (first 300 bytes, cat -A):" >&2
        head -c 300 "$out" | cat -A >&2
        echo >&2
    fi
    [[ -s $err ]] && fail "$name" "wrote to standard error: $(head -c 300 "$err")"

    if [[ $failures -eq $before ]]; then
        echo "ok: $name"
    elif [[ -s $log ]]; then
        echo "  valgrind log of $name:" >&2
        sed 's/^/    /' "$log" >&2
    fi
}

add_case() {  # case, content of plim.xml
    mkdir "$work/$1"
    printf '%s' "$2" >"$work/$1/plim.xml"
}

mkdir "$work/sample"
cp "$root/samples/plim.xml" "$work/sample/plim.xml"
run_case sample "$(output ok 3 $'home\tPhone\t:12-34-56\nwork\tPhone\t:98-76-54\n')"

add_case rejected-line $'<r>\n<a>\n<phone>1</phone>\n</a>\nhello\n</r>\n'
run_case rejected-line "$(output fail 1 '')"

add_case element-left-open $'<r>\n<a>\n<phone>1</phone>\n</a>\n<b>\n<c>\n'
run_case element-left-open "$(output fail 4 $'a\tPhone\t:1\nb\tPhone\t:\n')"

mkdir "$work/no-plim-xml"
printf '<r>\n</r>\n' >"$work/no-plim-xml/other.xml"
run_case no-plim-xml "$(output fail 0 '')"

# A line of 1 MiB, longer than the reader's block: it is put together from several reads.
long=$(head -c $((1 << 20)) /dev/zero | tr '\0' '7')
add_case long-line $'<r>\n<a>\n<phone>'"$long"$'</phone>\n</a>\n</r>\n'
run_case long-line "$(output ok 2 $'a\tPhone\t:'"$long"$'\n')"

# Records of more names than a small table holds, one of them longer than the names the reader
# remembers from record to record: every byte compared has been written.
record=$'<p>\n'
for i in $(seq 10 40); do record+="<n$i>v</n$i>"$'\n'; done
record+=$'<abcdefghijklmnopqrstuvwxy>v</abcdefghijklmnopqrstuvwxy>\n<phone>5</phone>\n</p>\n'
add_case many-names $'<r>\n'"$record$record$record"$'</r>\n'
run_case many-names "$(output ok 4 $'p\tPhone\t:5\np\tPhone\t:5\np\tPhone\t:5\n')"

if [[ $failures -ne 0 ]]; then
    echo "valgrind-driver: $failures check(s) failed" >&2
    exit 1
fi
echo "valgrind-driver: all cases passed under memcheck"
