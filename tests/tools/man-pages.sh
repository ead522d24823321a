#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages against the tools: the options in each page's OPTIONS section are those of
# the tool's --help, in the same order and with the same arguments, and mandoc -T lint finds
# nothing at warning level or above.
#   tests/tools/man-pages.sh MAN_DIR TOOL...
# TOOL's page is MAN_DIR/NAME.1, NAME being TOOL's file name. The pages are rendered with mandoc,
# or groff when mandoc is missing (the lint is then skipped); with neither, the test is skipped
# (status 77).
set -uo pipefail
man_dir=$1
shift
failures=0

linted=0
if command -v mandoc >/dev/null 2>&1; then
  linted=1
  render() { mandoc -T ascii "$1" | sed 's/.\x08//g'; }
elif command -v groff >/dev/null 2>&1; then
  echo "mandoc is not installed: the pages are rendered with groff and not linted"
  render() { groff -mandoc -T ascii -P -cbou "$1"; }
else
  echo "neither mandoc nor groff is installed: the manual pages are not checked"
  exit 77
fi

# --help lays its options out as "  -i, --in-place       TEXT", the text from column 24 on, and
# the text's continuation lines with blanks up to there.
help_options() {
  "$1" --help | awk '/^  +-/ { tag = substr($0, 1, 23); gsub(/^ +| +$/, "", tag); print tag }'
}

# In the rendered OPTIONS section each item's tag begins at the list's indentation, the column
# of the section's first line; a short tag has its text on the same line, two blanks after it.
page_options() {
  render "$1" | awk '
    /^[A-Z]/ { inside = ($0 == "OPTIONS"); indent = -1; next }
    !inside || /^ *$/ { next }
    {
      match($0, /^ */)
      if (indent < 0) indent = RLENGTH
      if (RLENGTH != indent || substr($0, RLENGTH + 1, 1) != "-") next
      tag = substr($0, RLENGTH + 1)
      sub(/  .*/, "", tag)
      print tag
    }'
}

for tool in "$@"; do
  name=$(basename "$tool")
  page=$man_dir/$name.1
  if [ ! -f "$page" ]; then
    echo "FAIL: $name has no manual page $page"
    failures=$((failures + 1))
    continue
  fi
  help=$(help_options "$tool")
  listed=$(page_options "$page")
  if [ -z "$help" ]; then
    echo "FAIL: no options found in $name --help"
    failures=$((failures + 1))
  elif [ "$help" != "$listed" ]; then
    echo "FAIL: the options of $page differ from those of $name --help (< help, > page):"
    diff <(echo "$help") <(echo "$listed")
    failures=$((failures + 1))
  fi
  if [ "$linted" = 1 ]; then
    lint=$(mandoc -T lint -W warning "$page" 2>&1)
    if [ $? -ne 0 ] || [ -n "$lint" ]; then
      echo "FAIL: mandoc -T lint -W warning $page:"
      echo "$lint"
      failures=$((failures + 1))
    fi
  fi
done

[ "$failures" = 0 ] || exit 1
names=$(for tool in "$@"; do basename "$tool"; done | tr '\n' ' ')
echo "manual pages of ${names% }: options as --help lists them$([ "$linted" = 1 ] && echo ", no lint")"
