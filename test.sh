#!/usr/bin/env bash
# Sets everything up, builds, and runs every test suite: once in the normal build, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the toolkit-free suites once more under
# ThreadSanitizer. Exits non-zero on any failure; CTest's summary comes last.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)

./scripts/install-deps.sh || exit 1

# The core layers stay toolkit-free: no Qt header below ui.
if grep -rlE '#include <Q|#include <qt' src/base src/net src/mail src/oauth src/store src/app 2>/dev/null; then
  echo "test.sh: the files above include Qt, which only src/ui may use" >&2
  exit 1
fi

jobs=$(nproc)
configure() {  # dir, extra cmake args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DOSTRA_WERROR=ON "$@" >/dev/null || return 1
  fi
}

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTRA_SANITIZE=ON -DOSTRA_BUILD_BENCH=OFF || exit 1
# Qt is not built for ThreadSanitizer, so this tree holds only the toolkit-free layers and their suites.
tsan_suites=(base net update mail oauth store app cli)
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRA_TSAN=ON -DOSTRA_BUILD_UI=OFF -DOSTRA_BUILD_BENCH=OFF || exit 1

cmake --build build -j "$jobs" || exit 1
cmake --build build-asan -j "$jobs" || exit 1
cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]/%/_tests}" || exit 1

# Each checkout runs its own servers, so runs in two checkouts do not stop each other's.
export OSTRA_TESTENV_DIR=${OSTRA_TESTENV_DIR:-/tmp/ostra-testenv-$(id -u)-$(printf '%s' "$root" | md5sum | cut -c1-8)}

# Test servers live only for this run: start.sh (IMAP) first, then every start-*.sh; stopped in reverse.
stop_servers() {
  for s in scripts/testenv/stop-*.sh scripts/testenv/stop.sh; do
    [ -x "$s" ] && "$s" >/dev/null 2>&1
  done
  return 0
}
# Credential tests talk to a real keyring daemon on a private session bus; its keyring lives here,
# never in the user's home.
keyring_dir=$(mktemp -d)
cleanup() {
  stop_servers
  rm -rf "$keyring_dir"
}
trap cleanup EXIT
for s in scripts/testenv/start.sh scripts/testenv/start-*.sh; do
  if [ -x "$s" ]; then
    "$s" || { echo "test.sh: $s failed" >&2; exit 1; }
  fi
done

export QT_QPA_PLATFORM=offscreen
# Leaks inside system libraries (fontconfig, Qt plugins) are not ours; see the suppression file.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

status=0
summaries=()
tsan_labels="^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
for dir in build build-asan build-tsan; do
  filter=()
  [ "$dir" = build-tsan ] && filter=(-L "$tsan_labels")
  log=$(mktemp)
  (cd "$dir" && dbus-run-session -- sh -c \
    'echo ostra-test | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
     shift && exec ctest --output-on-failure "$@"' sh "$keyring_dir" -j "$jobs" "${filter[@]}" 2>&1) | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  summaries+=("$dir: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  rm -f "$log"
done

printf '%s\n' "${summaries[@]}"
exit $status
