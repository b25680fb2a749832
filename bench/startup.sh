#!/usr/bin/env bash
# Demo start to first drawn frame, as a whole headless process: `ostra-mail --screenshot` starts,
# draws the main window once, writes the PNG and exits. Prints the median and spread of wall time and
# the peak resident memory over N runs (default 15).
#   bench/startup.sh [runs]      (after a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
binary=build/src/ui/ostra-mail
[ -x "$binary" ] || { echo "build first: cmake --build build --target ostra-mail" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OSTRA_DEMO=1 QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

"$binary" --screenshot "$work/warm.png" >/dev/null 2>&1  # warm the file cache and fontconfig
for i in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/t$i" "$binary" --screenshot "$work/s$i.png" >/dev/null 2>&1
done
cat "$work"/t* | python3 -c '
import sys, statistics
rows = [line.split() for line in sys.stdin if line.strip()]
ms = sorted(float(r[0]) * 1000 for r in rows)
kb = sorted(int(r[1]) for r in rows)
print(f"demo start to first frame (whole process, headless), {len(ms)} runs:")
print(f"  median {statistics.median(ms):.0f} ms   min {ms[0]:.0f} ms   max {ms[-1]:.0f} ms   (target <= 400 ms)")
print(f"  peak memory: median {statistics.median(kb)/1024:.1f} MB   max {kb[-1]/1024:.1f} MB   (target <= 120 MB)")
'
