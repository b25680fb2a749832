#!/usr/bin/env bash
# Builds and runs the store benchmarks; prints every figure at the end. Usage: bench/store_bench.sh [build-dir] [args]
# Extra arguments go to the benchmark (for example --rows=20000 for a quick run).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRA_WERROR=ON >/dev/null
fi
cmake --build "$dir" --target store_bench
exec "$dir/bench/store_bench" "$@"
