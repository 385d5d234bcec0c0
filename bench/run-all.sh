#!/usr/bin/env bash
# Runs every benchmark built in the given build folder (default build/bench), one after the other,
# and keeps their output in <build>/bench-results/. Called by `make bench` inside the test environment.
set -uo pipefail
build=${1:-build/bench}
results="$build/bench-results"
mkdir -p "$results"
status=0
while IFS= read -r -d '' program; do
  name=$(basename "$program")
  echo "=== $name"
  if [[ "$name" == *_bench ]]; then
    "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json 2>&1 | tee "$results/$name.txt" || status=1
  else
    "$program" 2>&1 | tee "$results/$name.txt" || status=1
  fi
done < <(find "$build/bench" -maxdepth 3 -type f -executable \( -name '*_bench' -o -name 'bench_*' \) -print0 | sort -z)
exit $status
