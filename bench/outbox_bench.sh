#!/usr/bin/env bash
# Outbox benchmarks: starts a private test environment (Dovecot and SMTP) and a sink SMTP server that takes
# messages of any size (the test server stops at 25 MiB), runs bench/outbox_bench and stops them again.
# Usage: bench/outbox_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export OSTRA_TESTENV_DIR=/tmp/ostra-bench-outbox-$(id -u)
sink_pid=
trap '[ -n "$sink_pid" ] && kill "$sink_pid"; "$root/scripts/testenv/stop-smtp-http-dns.sh" >/dev/null 2>&1; "$root/scripts/testenv/stop.sh" >/dev/null 2>&1' EXIT
"$root/scripts/testenv/start.sh" >/dev/null
"$root/scripts/testenv/start-smtp-http-dns.sh" >/dev/null
port_file=$(mktemp)
/usr/bin/python3 - "$port_file" >/dev/null 2>&1 <<'PY' &
import asyncio, socket, sys
from aiosmtpd.smtp import SMTP, AuthResult

class Sink:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"

def accept(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True)

async def main():
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: SMTP(Sink(), data_size_limit=128 << 20, authenticator=accept, auth_require_tls=False),
        "127.0.0.1", 0)
    with open(sys.argv[1], "w") as f:
        f.write(str(srv.sockets[0].getsockname()[1]))
    await asyncio.Event().wait()

asyncio.run(main())
PY
sink_pid=$!
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
export OSTRA_BENCH_SINK_PORT=$(cat "$port_file")
rm -f "$port_file"
"$build/bench/outbox_bench"
