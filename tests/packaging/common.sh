# SPDX-License-Identifier: MIT
# What run.sh and deb.sh share: their arguments, the version, the consumers' expected output,
# and the helpers that count and show the checks. Sourced with the scripts' own arguments:
#   [source-dir] [work-dir]   (default: this tree, and a temporary directory removed after)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd) || exit 2
remove_work=0
if [ $# -ge 2 ]; then
  mkdir -p "$2" && work=$(cd "$2" && pwd) || exit 2
else
  work=$(mktemp -d) && remove_work=1 || exit 2
fi
# The scripts' EXIT trap; deb.sh adds the removal of its packages.
finish() { if [ "$remove_work" = 1 ]; then rm -rf "$work"; fi; }
trap finish EXIT
jobs=${XMLREADER_JOBS:-$(nproc 2>/dev/null || echo 2)}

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

# needs PATTERN FILE: FILE's dynamic section names a library that matches PATTERN (grep BRE).
needs() { readelf -d "$2" | grep -q "(NEEDED).*\\[$1\\]"; }

# summary: the counts; the exit status is 1 when a check failed.
summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
