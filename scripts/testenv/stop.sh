#!/usr/bin/env bash
# Stops the servers started by start.sh and removes their run directory.
set -uo pipefail

dir=${OSTRA_TESTENV_DIR:-/tmp/ostra-testenv-$(id -u)}
[ -d "$dir" ] || exit 0
for profile in full basic; do
  conf="$dir/$profile/dovecot.conf"
  pidfile="$dir/$profile/run/master.pid"
  [ -f "$pidfile" ] || continue
  pid=$(cat "$pidfile")
  dovecot -c "$conf" stop 2>/dev/null || kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
done
rm -rf "$dir"
