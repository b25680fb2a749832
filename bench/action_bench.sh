#!/usr/bin/env bash
# Bulk message actions over loopback TLS: marking 1,000 ticked messages read and moving 1,000 to another
# folder, each through the window's own bulk action (bulkSeen, bulkMove) as `ostra flag` / `ostra move`
# run it. Starts a private test environment; every run gets a fresh user with COUNT (default 2,000) inbox
# messages. Times are whole processes (start, TLS, login, the action, logout): an upper bound of the
# action itself. Prints each run and the medians of RUNS (default 3).
# Usage: bench/action_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
count=2000
# shellcheck source=bench/bench_servers.sh
. "$root/bench/bench_servers.sh"
start_bench_servers action-bench
write_seed_folder "$count" Seeded
conf="$OSTRA_TESTENV_DIR/full/dovecot.conf"
export OSTRA_PASSWORD="$OSTRA_TEST_IMAP_PASSWORD"
connection=(--host "$OSTRA_TEST_IMAP_HOST" --port "$OSTRA_TEST_IMAP_SSL_PORT" --security ssl
            --ca "$OSTRA_TEST_CA_FILE" --timeout 120)

seconds() {  # command...: runs it quietly, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

flags=() moves=()
for run in $(seq 1 "$runs"); do
  user="actions$run-$$"
  doveadm -c "$conf" import -u "$user" -s "maildir:$seed" "" all
  doveadm -c "$conf" move -u "$user" INBOX mailbox Seeded all
  mapfile -t uids < <(doveadm -c "$conf" -f flow fetch -u "$user" uid mailbox INBOX all | sed 's/^uid=//')
  read_set=("${uids[@]:0:1000}") move_set=("${uids[@]:1000:1000}")
  f=$(seconds "$build/src/cli/ostra" "${connection[@]}" --user "$user" flag INBOX "${read_set[@]}" --seen)
  m=$(seconds "$build/src/cli/ostra" "${connection[@]}" --user "$user" move INBOX "${move_set[@]}" Archive)
  moved=$(doveadm -c "$conf" mailbox status -u "$user" messages Archive)
  unseen=$(doveadm -c "$conf" search -u "$user" mailbox INBOX unseen | wc -l)
  echo "run $run: mark 1000 read ${f}s, move 1000 ${m}s (Archive: $moved; inbox unseen left: $unseen)"
  flags+=("$f") moves+=("$m")
done
echo "median of $runs: mark 1000 read $(printf '%s\n' "${flags[@]}" | median)s (goal <= 1 s)," \
     "move 1000 $(printf '%s\n' "${moves[@]}" | median)s (goal <= 2 s)"
