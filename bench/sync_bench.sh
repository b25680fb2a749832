#!/usr/bin/env bash
# Sync of a large account: starts a private test environment, puts COUNT messages (default 100,000) into
# the inbox of user "bench", then measures
#   - `sync` on the deterministic shell to the updated list, and its main-loop apply step (sync_bench);
#   - the window's start-up on that account with the whole inbox cached (bench/startup.sh --account).
# Usage: bench/sync_bench.sh [BUILD_DIR] [COUNT]   (default build, 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100000}
# shellcheck source=bench/bench_servers.sh
. "$root/bench/bench_servers.sh"
start_bench_servers sync-bench

# Written as maildir files and imported by Dovecot itself, then moved into the inbox in one server-side step.
write_seed_folder "$count" Seeded
conf="$OSTRA_TESTENV_DIR/full/dovecot.conf"
doveadm -c "$conf" import -u bench -s "maildir:$seed" "" all
doveadm -c "$conf" move -u bench INBOX mailbox Seeded all
echo "inbox of bench: $(doveadm -c "$conf" mailbox status -u bench messages INBOX)"

"$build/bench/sync_bench" bench --runs=3
"$root/bench/startup.sh" --account 3 "$build"
