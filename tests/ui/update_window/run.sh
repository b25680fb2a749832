#!/usr/bin/env bash
# Runs update_run.py on an X display of its own with a private session bus; the accessibility bus that the
# session starts keeps its socket in a runtime directory of this run only.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
# The system interpreter: the accessibility driver needs its D-Bus bindings (python3-dbus). -B: no bytecode
# files in the source tree.
"$here/../window/run_under_xvfb.sh" dbus-run-session -- /usr/bin/python3 -B "$here/update_run.py" "$@"
