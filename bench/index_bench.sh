#!/usr/bin/env bash
# The cache from the command line, as whole processes: `ostra index --all` of a 60,000-message folder on
# loopback TLS into an empty cache, then `ostra search` and `ostra list` over 100,000 cached messages in
# two accounts (the folder cached under one account whole and under a second one for 40,000 more).
# Usage: bench/index_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
bench_cleanup='rm -rf "$work"'
# shellcheck source=bench/bench_servers.sh
. "$root/bench/bench_servers.sh"
start_bench_servers index-bench

write_seed_folder 60000 Bench60k
doveadm -c "$OSTRA_TESTENV_DIR/full/dovecot.conf" import -u bench -s "maildir:$seed" "" all

export OSTRA_PASSWORD=$OSTRA_TEST_IMAP_PASSWORD
python3 - "$build/src/cli/ostra" "$work" <<'PY'
import json, os, statistics, subprocess, sys, time
ostra, work = sys.argv[1], sys.argv[2]
env = os.environ
server = ["--host", "127.0.0.1", "--port", env["OSTRA_TEST_IMAP_SSL_PORT"], "--security", "ssl", "--user", "bench",
          "--ca", env["OSTRA_TEST_CA_FILE"], "--timeout", "600"]

def run(*args):
    start = time.perf_counter()
    out = subprocess.run([ostra, *args], capture_output=True, check=True, text=True)
    return time.perf_counter() - start, out.stdout

# Warm-up: Dovecot builds its index and cache of the folder once, as a server that received the mail has.
run(*server, "--cache", os.path.join(work, "warm"), "index", "Bench60k", "--count", "1000")
walls, cached = [], 0
for i in range(3):
    cache = os.path.join(work, f"index{i}")
    wall, out = run(*server, "--cache", cache, "--account", "a1", "index", "Bench60k", "--all")
    walls.append(wall)
    cached = json.loads(out)["cached"]
print(f"ostra index --all of a {cached}-message folder (whole process, loopback TLS, empty cache): "
      f"median {statistics.median(walls):.2f} s (runs {', '.join(f'{w:.2f}' for w in walls)})")

cache = os.path.join(work, "index0")
run(*server, "--cache", cache, "--account", "a2", "index", "Bench60k", "--count", "40000")
for query, label in (("测试邮件 4242", "Chinese subject"), ("sender7@example", "address"), ("lazy dog", "body words")):
    times, hits = [], 0
    for _ in range(11):
        t, out = run("--cache", cache, "search", query)
        times.append(t * 1000)
        hits = out.count("\n")
    print(f"ostra search {label!r} over 100,000 cached messages (whole process): median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}; {hits} hits)")
for args, label in ((["list", "Bench60k", "--account", "a1"], "list of a folder"),
                    (["list", "Bench60k", "--account", "a1", "--threads"], "list in conversations")):
    times = [run("--cache", cache, *args)[0] * 1000 for _ in range(11)]
    print(f"ostra {label} over 100,000 cached messages (whole process): median {statistics.median(times):.1f} ms")
PY
