#!/usr/bin/env bash
# Sets everything up, builds (incrementally) and opens Ostra Mail with its built-in sample mail.
#   OSTRA_REAL=1 ./run.sh     opens it without demo mode, with your own accounts
# Without a display it renders a screenshot of the main window instead and prints where it is.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target ostra-mail -j "$(nproc)"

if [ -z "${OSTRA_REAL:-}" ]; then
  export OSTRA_DEMO=1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$(pwd)/build/screenshot.png"
  QT_QPA_PLATFORM=offscreen ./build/src/ui/ostra-mail --screenshot "$shot"
  echo "No display: the main window was rendered to $shot"
else
  exec ./build/src/ui/ostra-mail "$@"
fi
