#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer (GCC edge coverage + ASan/UBSan) and runs each for a while.
# Usage: tests/fuzz/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]     (defaults: 60, build-fuzz)
# New crashes are written to BUILD_DIR/findings/<target>/; the corpus grows in BUILD_DIR/corpus/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRA_FUZZ=ON -DOSTRA_SANITIZE=ON \
  -DOSTRA_BUILD_UI=ON -DOSTRA_BUILD_BENCH=OFF >/dev/null
status=0
for target in imap_response mailbox_name mime_message html_text; do
  cmake --build "$build" --target "fuzz_$target" >/dev/null
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  echo "== fuzz_$target for ${seconds}s"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$target/" "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" \
    2>&1 | grep -E '^(#[0-9]+.*DONE|==|SUMMARY|INFO: Loaded|Done )' || status=1
done
exit $status
