#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI's short pass over the benchmark tools: small input files, every benchmark once with a tiny
# minimum time, and compare.py with one run, of the standard programs and of the stream programs
# (with a block of one pinned run each), and plot.py of their figures. Nothing about speed is checked; an error, a failed read
# or a listing difference fails the pass.
# Usage: bench/smoke.sh [build-dir]   (default: build-bench; configured and built as needed)
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$bench")
build=${1:-build-bench}
files=(contacts-256KiB.xml deep-20000.xml wide-20000.xml)

have() { [ -n "$(find /usr/lib /usr/share /usr/local/lib -name "$1" -print -quit 2>/dev/null)" ]; }
need=()
have benchmarkConfig.cmake || need+=(libbenchmark-dev)
have pugixml-config.cmake || need+=(libpugixml-dev)
have tinyxml2-config.cmake || need+=(libtinyxml2-dev)
have expat-config.cmake || need+=(libexpat1-dev)
have libxml-2.0.pc || need+=(libxml2-dev)
if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}" ||
    echo "smoke: could not install ${need[*]}; going on with what is there" >&2
fi

# A fresh build directory gets no tests: they are not needed here.
extra=()
[ -f "$build/CMakeCache.txt" ] || extra=(-DXMLREADER_BUILD_TESTS=OFF)
cmake -S "$repo" -B "$build" -DXMLREADER_BUILD_BENCHMARKS=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target XMLreaderBenchTools >/dev/null

data="$build/bench-smoke-data"
python3 "$bench/gen.py" set "$data" "${files[@]}"

list=$(IFS=,; echo "${files[*]}")
"$build/bench/XMLreaderBench" --data="$data" --files="$list" --benchmark_min_time=0.001 \
  --benchmark_out="$data/bench.json" --benchmark_out_format=json
"$build/bench/XMLreaderWriteBench" --data="$data" --out="$data/out" --files="${files[0]}" \
  --benchmark_min_time=0.001 --benchmark_out="$data/write-bench.json" --benchmark_out_format=json
for report in "$data/bench.json" "$data/write-bench.json"; do
  if grep -q '"error_occurred": true' "$report"; then
    echo "smoke: a benchmark reported an error in $report" >&2
    exit 1
  fi
done

python3 "$bench/compare.py" --build "$build" --data "$data" --runs 1 --files "${files[@]}" --json "$data/tree.json"
# The stream programs beside expat, in one round and in blocks of one pinned run.
python3 "$bench/compare.py" --build "$build" --data "$data" --stream --runs 1 --block 1 --files "${files[@]}" \
  --json "$data/stream.json"
# The plot of both, where matplotlib is installed.
if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  "$bench/plot.py" --from "$data/tree.json" "$data/stream.json" -o "$data/plot.svg"
  grep -q '<svg' "$data/plot.svg"
fi

"$build/bench/XMLreaderThreadsBench" --file="$data/contacts-256KiB.xml" --benchmark_min_time=0.001 \
  --benchmark_out="$data/threads.json" --benchmark_out_format=json
if grep -q '"error_occurred": true' "$data/threads.json"; then
  echo "smoke: a threads benchmark reported an error" >&2
  exit 1
fi
"$build/bench/XMLreaderLookupBench" --file="$data/contacts-256KiB.xml" --benchmark_min_time=0.001 \
  --benchmark_out="$data/lookups.json" --benchmark_out_format=json >/dev/null
if grep -q '"error_occurred": true' "$data/lookups.json"; then
  echo "smoke: a lookup benchmark reported an error" >&2
  exit 1
fi
echo "smoke: benchmark tools work"
