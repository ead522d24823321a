#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# XMLreaderCheck as a process: exit statuses, the diagnostic form, standard input, several
# files, --tree on the sample, and a write error on standard output.
#   tests/tools/check-tool.sh PATH/TO/XMLreaderCheck SAMPLES_DIR
set -uo pipefail
tool=$1
samples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect WHAT STATUS EXPECTED_STDOUT EXPECTED_STDERR -- COMMAND...
expect() {
  local what=$1 status=$2 out=$3 err=$4
  shift 5
  "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$dir/out"; printf x)" != "${out}x" ] ||
     [ "$(cat "$dir/err"; printf x)" != "${err}x" ]; then
    echo "FAIL: $what (status $got, expected $status)"
    echo "--- stdout:"; cat "$dir/out"; echo "--- stderr:"; cat "$dir/err"
    failures=$((failures + 1))
  fi
}

cd "$dir" || exit 1
printf '<r>\n<a>\n</a>\n' >open.xml
printf '<r>\n\n</r>\n' >blank.xml
printf '<r>\n<k>a\\b"c\td</k>\n<c>\n<p>1</p>\n</c>\n</r>\n' >good.xml
mkdir folder

sample_tree=$'<contacts>\n  <home>\n    phone = "12-34-56"\n    street = "Elm Road"\n  <work>\n    phone = "98-76-54"\n'
good_tree=$'<r>\n  k = "a\\\\b\\"c\\td"\n  <c>\n    p = "1"\n'

expect "a good file" 0 "" "" -- "$tool" good.xml
expect "failures of every file are reported, the others go on" 1 "" \
  $'open.xml:1: error: element \'r\' is not closed\nblank.xml:2: error: blank line\nmissing.xml: error: cannot open file: No such file or directory\nfolder: error: cannot read file: Is a directory\n' \
  -- "$tool" open.xml blank.xml missing.xml folder good.xml
expect "--tree on the sample" 0 "$sample_tree" "" -- "$tool" --tree "$samples/plim.xml"
expect "--tree of several files, left open included" 1 \
  "==> good.xml <==
${good_tree}==> open.xml <==
"$'<r>\n  <a>\n' \
  $'open.xml:1: error: element \'r\' is not closed\nblank.xml:2: error: blank line\n' \
  -- "$tool" good.xml --tree open.xml blank.xml
expect "standard input" 0 "$good_tree" "" -- sh -c "\"$tool\" --tree - <good.xml"
expect "standard input from a pipe, failing" 1 "" $'<stdin>:2: error: blank line\n' \
  -- sh -c "cat blank.xml | \"$tool\" -"
expect "-- ends the options" 1 "" $'--tree: error: cannot open file: No such file or directory\n' \
  -- "$tool" -- --tree

"$tool" --tree good.xml >/dev/full 2>"$dir/err"
status=$?
if [ "$status" != 2 ] || ! grep -qx "XMLreaderCheck: error: cannot write standard output: No space left on device" "$dir/err"; then
  echo "FAIL: a write error must give status 2 and a message (status $status)"; cat "$dir/err"
  failures=$((failures + 1))
fi

for args in "" "--frobnicate good.xml" "--warnings=some good.xml"; do
  # shellcheck disable=SC2086
  "$tool" $args >"$dir/out" 2>"$dir/err"
  status=$?
  if [ "$status" != 2 ] || [ -s "$dir/out" ] || ! grep -q "^Usage: XMLreaderCheck" "$dir/err"; then
    echo "FAIL: usage error for '$args' (status $status)"; failures=$((failures + 1))
  fi
done
"$tool" --help >"$dir/out" 2>"$dir/err" && grep -q "^Usage: XMLreaderCheck" "$dir/out" && grep -q -- "--warnings=SET" "$dir/out" &&
  [ ! -s "$dir/err" ] ||
  { echo "FAIL: --help"; failures=$((failures + 1)); }
"$tool" --version | grep -Eq '^XMLreaderCheck [0-9]+\.[0-9]+\.[0-9]+$' ||
  { echo "FAIL: --version"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all XMLreaderCheck checks passed"
