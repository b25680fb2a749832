#!/usr/bin/env bash
# Stops the servers started by start-smtp-http-dns.sh (by their recorded process IDs) and removes their files.
set -uo pipefail

dir=${OSTRA_TESTENV_DIR:-/tmp/ostra-testenv-$(id -u)}
[ -d "$dir/send" ] || exit 0
for name in smtp https dnsmasq; do
  pidfile="$dir/send/$name.pid"
  [ -f "$pidfile" ] || continue
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null
done
rm -rf "$dir/send"
