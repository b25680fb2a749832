#!/usr/bin/env bash
# Sending and discovery benchmarks: starts a private test environment (Dovecot, SMTP, HTTPS, DNS), runs
# bench/send_bench and stops the servers again.
# Usage: bench/send_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export OSTRA_TESTENV_DIR=/tmp/ostra-bench-send-$(id -u)
trap '"$root/scripts/testenv/stop-smtp-http-dns.sh" >/dev/null 2>&1; "$root/scripts/testenv/stop.sh" >/dev/null 2>&1' EXIT
"$root/scripts/testenv/start.sh" >/dev/null
"$root/scripts/testenv/start-smtp-http-dns.sh" >/dev/null
"$build/bench/send_bench"
