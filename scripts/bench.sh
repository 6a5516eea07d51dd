#!/usr/bin/env bash
# Builds the benchmarks in Release (in build-bench/) and prints each figure beside its baseline
# as a ratio, every pair measured in the same run: the card store against a plain sequential read
# of the image, the save codec against its goal, the settings writer against a bare write, and
# start-up against a bare Qt window, both started on a private Xvfb display and timed from exec
# to the map of their first window (several interleaved runs, medians).
#
#   scripts/bench.sh                  everything
#   HALVANE_BENCH_RUNS=15 scripts/bench.sh    more start-up runs (default 9)
#
# Benchmarks are not tests: nothing here fails on a figure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HALVANE_BENCH_BUILD_DIR:-$root/build-bench}
runs=${HALVANE_BENCH_RUNS:-9}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The map probe talks to the X server itself.
if ! dpkg-query -W -f='${Status}' libx11-dev 2>/dev/null | grep -q "ok installed"; then
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q libx11-dev
fi

HALVANE_BUILD_DIR=$build \
    HALVANE_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DHALVANE_TESTS=OFF -DHALVANE_BENCHMARKS=ON" \
    "$root/scripts/setup.sh"
cmake --build "$build" --target halvane_bare_window
cc -O2 -o "$build/map_probe" "$root/app/tools/map_probe.c" -lX11

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "== benchmarks"
"$build/card/bench/bench_card" --benchmark_format=json >"$work/card.json"
"$build/saves/bench_saves" --benchmark_format=json >"$work/saves.json"
"$build/settings/bench_settings" --benchmark_format=json >"$work/settings.json"
"$build/window/bench_disc" --benchmark_format=json >"$work/disc.json"

echo "== start-up, $runs interleaved runs of each"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
# Each run is a new user: a fresh home and a fresh copy of the installed launcher.
start_once() { # name program...
    local name=$1 home
    shift
    home=$(mktemp -d "$work/home.XXXX")
    cp -r "$build/install" "$home/install"
    local program=$1
    [ "$program" = launcher ] && program=$home/install/Halvane.exe
    shift
    HOME=$home XDG_RUNTIME_DIR=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
        "$build/map_probe" 1000 "$program" "$@" 2>/dev/null >>"$work/$name.txt" ||
        echo "bench: a $name start failed" >&2
    rm -rf "$home"
}
start_once bare "$build/app/halvane_bare_window" # warm the caches, not counted
start_once launcher launcher
: >"$work/bare.txt"
: >"$work/launcher.txt"
for _ in $(seq "$runs"); do
    start_once bare "$build/app/halvane_bare_window"
    start_once launcher launcher
done

python3 - "$work" <<'EOF'
import json, statistics, sys
work = sys.argv[1]

def bench(name):
    with open(f"{work}/{name}.json") as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}

def row(what, figure, baseline, ratio, goal):
    print(f"  {what:<44} {figure:>16} {baseline:>16} {ratio:>8}   {goal}")

print()
row("what", "figure", "baseline", "ratio", "goal")

card = bench("card")
open_all, sequential = card["BM_OpenListExportAll"], card["BM_SequentialRead"]
r = open_all["bytes_per_second"] / sequential["bytes_per_second"]
row("bench_card: open, list, export 127 saves", f"{open_all['real_time']:.2f} ms",
    f"{sequential['real_time']:.2f} ms", f"{r:.3f}x", "at least 0.5x of the sequential read")

saves = bench("saves")
for layout in ("Usa", "Pal"):
    b = next(v for k, v in saves.items() if k.startswith(f"BM_ParseAndRewrite{layout}"))
    rate = b["items_per_second"]
    row(f"bench_saves: parse and rewrite, {layout.upper()}", f"{rate / 1000:.1f}k saves/s", "50.0k saves/s",
        f"{rate / 50000:.2f}x", "at least 1x of 50,000 saves/s")

settings = bench("settings")
edit = next(v for k, v in settings.items() if k.startswith("BM_EditorLoadSetSave"))
bare = next(v for k, v in settings.items() if k.startswith("BM_BareWriteFlushRename"))
row("bench_settings: load, set, save", f"{edit['real_time']:.0f} {edit['time_unit']}",
    f"{bare['real_time']:.0f} {bare['time_unit']}", f"{edit['real_time'] / bare['real_time']:.2f}x",
    "bare write, flush and rename")

for k, b in bench("disc").items():
    row(f"bench_disc: {b.get('label', k)}", f"{b['real_time']:.1f} {b['time_unit']}", "-", "-", "")

def runs(name):
    with open(f"{work}/{name}.txt") as f:
        return [list(map(float, line.split())) for line in f if line.strip()]

launcher, bare = runs("launcher"), runs("bare")
if launcher and bare:
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    print(f"\n  start-up: medians of {len(launcher)} launcher and {len(bare)} bare runs")
    for i, what, unit, scale in ((0, "exec to mapped main window", "ms", 1), (1, "CPU time until mapped", "ms", 1),
                                 (2, "peak RSS at map", "MiB", 1 / 1024), (3, "RSS after 1 s idle", "MiB", 1 / 1024)):
        a, b = med(launcher, i), med(bare, i)
        row(what, f"{a * scale:.1f} {unit}", f"{b * scale:.1f} {unit}", f"{a / b:.2f}x" if b else "-",
            "at most 1.3x of a bare Qt tab window" if i in (0, 2, 3) else "")
else:
    print("\n  start-up: no run mapped a window")
EOF
