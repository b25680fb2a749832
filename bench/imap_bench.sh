#!/usr/bin/env bash
# IMAP benchmarks: starts a private test environment, seeds a 10,000-message folder, a 20 MiB message
# and 200 folders, then measures
#   - `ostra sync` as a whole process (connect, TLS, login, EXAMINE, fetches, logout), newest 100 and 500;
#   - the same sync of 100 through a proxy adding 50 ms round trip, pipelined and one by one;
#   - peak memory of `ostra fetch` of the 20 MiB message;
#   - the in-process Google Benchmark suite (listing 200 folders, fetch+parse throughput, sync).
# Usage: bench/imap_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=bench/bench_servers.sh
. "$root/bench/bench_servers.sh"
start_bench_servers bench

# The messages are written as plain maildir files, then imported by Dovecot itself into its own store, so
# that the mailbox has the index and cache a server that received the mail would have.
write_seed_folder
doveadm -c "$OSTRA_TESTENV_DIR/full/dovecot.conf" import -u bench -s "maildir:$seed" "" all
# Import brings messages, not empty folders.
doveadm -c "$OSTRA_TESTENV_DIR/full/dovecot.conf" mailbox create -u bench $(printf 'F%03d ' $(seq 0 199))

export OSTRA_PASSWORD=$OSTRA_TEST_IMAP_PASSWORD
python3 - "$build/src/cli/ostra" "$root/bench/latency_proxy.py" <<'PY'
import imaplib, os, ssl, statistics, subprocess, sys, tempfile, time
ostra, proxy = sys.argv[1], sys.argv[2]
env = os.environ
common = ["--host", "127.0.0.1", "--security", "ssl", "--user", "bench", "--ca", env["OSTRA_TEST_CA_FILE"]]

def run(port, *args):
    start = time.perf_counter()
    out = subprocess.run([ostra, *common, "--port", str(port), *args], capture_output=True, check=True)
    return time.perf_counter() - start, out.stdout

port = int(env["OSTRA_TEST_IMAP_SSL_PORT"])
run(port, "sync", "Bench10k", "--count", "500")  # warm-up: Dovecot indexes the folder
for count in (100, 500):
    times = [run(port, "sync", "Bench10k", "--count", str(count))[0] * 1000 for _ in range(21)]
    _, out = run(port, "sync", "Bench10k", "--count", str(count))
    lines = out.count(b"\n")
    print(f"ostra sync of the newest {count} (whole process, loopback TLS): median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}; {lines} summaries)")

def proxied(args, runs=5):
    with tempfile.TemporaryDirectory() as d:
        pf, sf = os.path.join(d, "port"), os.path.join(d, "stats")
        p = subprocess.Popen([sys.executable, proxy, str(port), "50", pf, sf])
        while not os.path.exists(pf) or not open(pf).read():
            time.sleep(0.01)
        pport = int(open(pf).read())
        times = [run(pport, *args)[0] * 1000 for _ in range(runs)]
        p.terminate(); p.wait()
        trips = int(open(sf).read()) / runs
    return statistics.median(times), trips

pipelined, trips = proxied(["sync", "Bench10k", "--count", "100"])
single, strips = proxied(["sync", "Bench10k", "--count", "100", "--one-by-one"], runs=3)
print(f"sync of 100 through +50 ms RTT proxy: pipelined {pipelined:.0f} ms ({trips:.0f} round trips incl. TCP and TLS), "
      f"one by one {single:.0f} ms ({strips:.0f} round trips); ratio {single / pipelined:.1f}x")

# The same sync counted on the wire (loopback, no proxy): the server flights the client waited for.
wire = subprocess.run([sys.executable, os.path.join(os.path.dirname(proxy), "wire_trips.py"), str(port), ostra, *common,
                       "--port", str(port), "sync", "Bench10k", "--count", "100"], capture_output=True, text=True)
if wire.returncode == 0:
    print(f"sync of 100 on the wire: {wire.stdout.split()[0]} round trips from the first SYN (sniffed on lo)")
else:
    print(f"sync of 100 on the wire: not counted ({wire.stderr.strip().splitlines()[-1] if wire.stderr else 'no root?'})")

# What the server itself delivers: the same message fetched raw (no parsing) by Python's imaplib.
def raw_fetch_rate(secure):
    if secure:
        m = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ssl.create_default_context(cafile=env["OSTRA_TEST_CA_FILE"]))
    else:
        m = imaplib.IMAP4("127.0.0.1", int(env["OSTRA_TEST_IMAP_PLAIN_PORT"]))
    m.login("bench", env["OSTRA_PASSWORD"])
    m.select("BenchBig", readonly=True)
    rates = []
    for _ in range(5):
        start = time.perf_counter()
        _, data = m.uid("FETCH", "1", "(BODY.PEEK[])")
        rates.append(len(data[0][1]) / (time.perf_counter() - start) / 2**20)
    m.logout()
    return statistics.median(rates)
print(f"raw FETCH of the 20 MiB message by Python imaplib (the server's own rate): "
      f"implicit TLS {raw_fetch_rate(True):.0f} MiB/s, plain {raw_fetch_rate(False):.0f} MiB/s")

# Peak memory of the fetch process alone, as GNU time reports it. (A child's own rusage would also count
# the memory of this Python process, of which the child is a copy until it execs.)
start = time.perf_counter()
timed = subprocess.run(["/usr/bin/time", "-f", "%M", ostra, *common, "--port", str(port), "fetch", "BenchBig", "1"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
t = time.perf_counter() - start
peak = int(timed.stderr.decode().strip().splitlines()[-1])  # KiB
size = os.path.getsize([os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(env["OSTRA_TESTENV_DIR"], "seed/.BenchBig/cur")) for f in fs][0])
print(f"ostra fetch of a {size / 2**20:.1f} MiB message: {t * 1000:.0f} ms, peak RSS {peak / 1024:.1f} MiB "
      f"({peak * 1024 / size:.2f}x the message)")
PY

"$build/bench/imap_bench" --benchmark_counters_tabular=true
