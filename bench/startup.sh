#!/usr/bin/env bash
# Start-up as a whole headless process: `ostra-mail --screenshot` starts, waits until start-up has settled,
# writes the PNG and exits. Prints the median and spread of wall time and the peak resident memory.
#   bench/startup.sh [runs] [BUILD_DIR]             demo data, start to first frame (default 15 runs)
#   bench/startup.sh --account [runs] [BUILD_DIR]   a real account on a running test environment whose user
#       "bench" holds a large inbox (bench/sync_bench.sh prepares one and calls this): the whole inbox is
#       cached first; then start to the settled window (cached list shown and the first sync ended), cold
#       (the cache's files dropped from the page cache before each run) and warm (default 3 runs each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=demo
if [ "${1:-}" = --account ]; then mode=account; shift; fi
runs=${1:-$([ "$mode" = demo ] && echo 15 || echo 3)}
build=$(cd "${2:-$root/build}" && pwd)
binary=$build/src/ui/ostra-mail
[ -x "$binary" ] || { echo "build first: cmake --build build --target ostra-mail" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

summary() {  # label target-ms target-MB, reading "seconds kilobytes" lines
  python3 -c '
import sys, statistics
label, target_ms, target_mb = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [line.split() for line in sys.stdin if line.strip()]
ms = sorted(float(r[0]) * 1000 for r in rows)
kb = sorted(int(r[1]) for r in rows)
print(f"{label}, {len(ms)} runs:")
print(f"  median {statistics.median(ms):.0f} ms   min {ms[0]:.0f} ms   max {ms[-1]:.0f} ms   (target <= {target_ms} ms)")
print(f"  peak memory: median {statistics.median(kb)/1024:.1f} MB   max {kb[-1]/1024:.1f} MB   (target <= {target_mb} MB)")
' "$@"
}

if [ "$mode" = demo ]; then
  export OSTRA_DEMO=1
  "$binary" --screenshot "$work/warm.png" >/dev/null 2>&1  # warm the file cache and fontconfig
  for i in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t$i" "$binary" --screenshot "$work/s$i.png" >/dev/null 2>&1
  done
  cat "$work"/t* | summary "demo start to first frame (whole process, headless)" 400 120
  exit 0
fi

: "${OSTRA_TESTENV_DIR:?a running test environment (bench/sync_bench.sh starts one)}"
set -a
# shellcheck disable=SC1091
. "$OSTRA_TESTENV_DIR/env"
set +a
unset OSTRA_DEMO
data="$XDG_DATA_HOME/Ostra Mail"
mkdir -p "$data"
cat > "$data/accounts.json" <<JSON
{"active_account": "bench", "theme_mode": 1, "accounts": [{"ID": "bench", "Name": "Bench", "Email": "bench@example.test",
 "Username": "bench", "Auth": "password", "Provider": "custom",
 "IMAP": {"Host": "$OSTRA_TEST_IMAP_HOST", "Port": $OSTRA_TEST_IMAP_SSL_PORT, "TLS": "ssl"},
 "SMTP": {"Host": "$OSTRA_TEST_IMAP_HOST", "Port": 465, "TLS": "ssl"}}]}
JSON
export OSTRA_PASSWORD=$OSTRA_TEST_IMAP_PASSWORD
"$build/src/cli/ostra" --host "$OSTRA_TEST_IMAP_HOST" --port "$OSTRA_TEST_IMAP_SSL_PORT" --security ssl --user bench \
  --ca "$OSTRA_TEST_CA_FILE" --timeout 1200 --cache "$data/cache" --account bench index INBOX --all >/dev/null
unset OSTRA_PASSWORD
echo "cached: $(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from messages").fetchone()[0])' \
  "$data/cache/ostra-mail.db") messages"

# The window reads the password from the credential store: a private session bus with a keyring daemon,
# the entry written as the keychain library stores it. The test CA is the only trust anchor of the run.
export SSL_CERT_FILE=$OSTRA_TEST_CA_FILE
dbus-run-session -- bash -s "$binary" "$work" "$runs" "$data" <<'SH'
set -euo pipefail
binary=$1 work=$2 runs=$3 data=$4
echo ostra-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
printf %s "$OSTRA_TEST_IMAP_PASSWORD" | secret-tool store --label="Ostra Mail" user account:bench server "Ostra Mail" type plaintext
drop() { python3 -c '
import os, sys
for name in os.listdir(sys.argv[1]):
    path = os.path.join(sys.argv[1], name)
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$data/cache"; }
"$binary" --screenshot "$work/first.png" >/dev/null 2>&1
for i in $(seq "$runs"); do
  drop
  /usr/bin/time -f '%e %M' -o "$work/time-cold$i" "$binary" --screenshot "$work/cold$i.png" >/dev/null 2>&1
done
for i in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/time-warm$i" "$binary" --screenshot "$work/warm$i.png" >/dev/null 2>&1
done
SH
cat "$work"/time-cold* | summary "real account, cold start to settled window" 800 100
cat "$work"/time-warm* | summary "real account, warm start to settled window" 300 100
cp "$work/warm1.png" "${STARTUP_SCREENSHOT:-/dev/null}" 2>/dev/null || true
