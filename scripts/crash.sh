#!/usr/bin/env bash
# Runs every crash test (kill -9 at random moments while a writer of player
# data works) with many trials, and prints trials, torn, lost and temporary
# files left behind for each. Usage: scripts/crash.sh [trials] [filter]
# (default 1000 trials; filter is a gtest filter, default '*Crash*', e.g.
# '*RemoveShineCrash*' for one writer).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HALVANE_BUILD_DIR:-$root/build}
export HALVANE_CRASH_TRIALS=${1:-1000}
filter=${2:-*Crash*}
export QT_QPA_PLATFORM=offscreen

"$root/scripts/setup.sh" > /dev/null
# Every test executable that holds a crash test, from ctest's own list.
mapfile -t exes < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
seen = []
for t in json.load(sys.stdin)["tests"]:
    if "Crash" in t["name"] and t.get("command"):
        exe = t["command"][0]
        if exe not in seen:
            seen.append(exe)
print("\n".join(seen))')

status=0
log=$(mktemp)
for exe in "${exes[@]}"; do
    [ -n "$exe" ] || continue
    "$exe" --gtest_filter="$filter" > "$log" 2>&1 || { status=1; cat "$log"; }
    grep '^crash-trials ' "$log" || true
done
rm -f "$log"
exit $status
