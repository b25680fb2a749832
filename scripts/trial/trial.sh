#!/usr/bin/env bash
# A trial as a new user on the local test servers: a fresh mailbox filled with everyday and hostile
# mail, the account added and proved the way the window adds it (`ostra account add`), then the window
# rendered in light and dark with the newest message open. The pictures land in build/artefacts/trial/.
#   scripts/trial/trial.sh            (builds what it needs; starts and stops the servers)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

./scripts/install-deps.sh >/dev/null
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target ostra-mail ostra -j "$(nproc)" >/dev/null

export OSTRA_TESTENV_DIR=${OSTRA_TESTENV_DIR:-/tmp/ostra-trial-$(id -u)}
work=$(mktemp -d)
cleanup() {
  scripts/testenv/stop-smtp-http-dns.sh >/dev/null 2>&1 || true
  scripts/testenv/stop.sh >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/testenv/start.sh >/dev/null
scripts/testenv/start-smtp-http-dns.sh >/dev/null
# shellcheck disable=SC1091
set -a; . "$OSTRA_TESTENV_DIR/env"; set +a

user="trial-$(date +%s)"
python3 scripts/trial/seed_mailbox.py 127.0.0.1 "$OSTRA_TEST_IMAP_SSL_PORT" "$OSTRA_TEST_CA_FILE" "$user" \
  "$OSTRA_TEST_IMAP_PASSWORD"

out="$root/build/artefacts/trial"
mkdir -p "$out"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$OSTRA_TEST_CA_FILE"
export OSTRA_PASSWORD="$OSTRA_TEST_IMAP_PASSWORD" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# The password goes to a keyring of this run only, on a private session bus.
dbus-run-session -- bash -s "$user" "$out" "$work" <<'INNER'
set -euo pipefail
user=$1 out=$2 work=$3
echo trial | XDG_DATA_HOME="$work/keyring" gnome-keyring-daemon --unlock --components=secrets >/dev/null
build/src/cli/ostra account add "$user@example.test" --user "$user" --ca "$OSTRA_TEST_CA_FILE" \
  --imap "127.0.0.1:$OSTRA_TEST_IMAP_SSL_PORT:ssl" --smtp "127.0.0.1:$OSTRA_TEST_SMTP_SSL_PORT:ssl"
unset OSTRA_PASSWORD
state=$(find "$XDG_DATA_HOME" -name accounts.json | head -n 1)
for theme in light dark; do
  mode=1; [ "$theme" = dark ] && mode=2
  python3 - "$state" "$mode" <<'PY'
import json, sys
path, mode = sys.argv[1], int(sys.argv[2])
with open(path) as f:
    state = json.load(f)
state["theme_mode"] = mode
with open(path, "w") as f:
    json.dump(state, f, ensure_ascii=False, indent=2)
PY
  build/src/ui/ostra-mail --screenshot "$out/inbox-$theme.png"
  build/src/ui/ostra-mail --screenshot "$out/newest-$theme.png" --show-newest
done
INNER
echo "trial: screenshots in $out"
