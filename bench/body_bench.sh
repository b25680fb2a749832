#!/usr/bin/env bash
# The body of a shown message on screen over loopback TLS: starts a private test environment and runs
# body_bench (its own mailbox of newsletters; the first body after start, the next ones over the warm
# shared connection, and from the cache), medians of three runs.
# Usage: bench/body_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=bench/bench_servers.sh
. "$root/bench/bench_servers.sh"
start_bench_servers body-bench

"$build/bench/body_bench" --runs=3
