#!/usr/bin/env bash
# Builds the benchmarks in Release (in build-bench/), runs every one of them and prints each
# figure beside its baseline as a ratio, every pair measured in the same run: the card store
# against a plain sequential read of the image, the save codec against its goal, the settings
# writer and the transfer against a bare write, an update download through the dialog's fetch
# against `curl -o` of the same file from the same local HTTPS server, and start-up against a
# bare Qt window, both
# started on a private Xvfb display and timed from exec to the map of their first window
# (several interleaved runs, medians; each run as a new user, with a fresh home).
#
#   scripts/bench.sh
#   HALVANE_BENCH_RUNS=15 scripts/bench.sh     more start-up runs (default 9)
#   HALVANE_BENCH_BUILD_DIR=/path               another build folder
#   HALVANE_BENCH_DOWNLOAD_MIB=512 scripts/bench.sh   a smaller download (default 2048 MiB)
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
mkdir -p "$work/bench"
while IFS= read -r program; do
    echo "   $(basename "$program")"
    "$program" --benchmark_format=json >"$work/bench/$(basename "$program").json" ||
        { echo "bench: $(basename "$program") failed" >&2; rm -f "$work/bench/$(basename "$program").json"; }
done < <(find "$build" -path '*/CMakeFiles' -prune -o -type f -name 'bench_*' -perm -u+x -print | sort)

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

import glob, os

def load(name):
    path = f"{work}/bench/{name}.json"
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}

def find(results, prefix):
    return next((b for k, b in results.items() if k.startswith(prefix) and b.get("error_occurred") is not True), None)

def row(what, figure, baseline, ratio, goal):
    print(f"  {what:<50} {figure:>16} {baseline:>16} {ratio:>8}   {goal}")

skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
        "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name", "label"}
for path in sorted(glob.glob(f"{work}/bench/*.json")):
    name = os.path.basename(path)[:-5]
    print(f"\n  {name}")
    for b in load(name).values():
        extra = ", ".join(f"{k}={v:.4g}" if isinstance(v, float) else f"{k}={v}"
                          for k, v in b.items() if k not in skip)
        label = f" [{b['label']}]" if b.get("label") else ""
        print(f"    {b['name']}{label}: {b['real_time']:.3f} {b['time_unit']}" + (f"  ({extra})" if extra else ""))

print()
row("figure beside its baseline, same run", "figure", "baseline", "ratio", "")
card = load("bench_card")
sequential = find(card, "BM_SequentialRead")
for what, prefix in (("bench_card: open, list, export all saves", "BM_OpenListExportAll"),
                     ("bench_card: the same through one reader", "BM_ReaderListExportAll")):
    b = find(card, prefix)
    if b and sequential:
        row(what, f"{b['real_time']:.2f} {b['time_unit']}", f"{sequential['real_time']:.2f} {sequential['time_unit']}",
            f"{sequential['real_time'] / b['real_time']:.3f}x", "speed against a sequential read; goal at least 0.5x")

saves = load("bench_saves")
for layout in ("Usa", "Pal"):
    b = find(saves, f"BM_ParseAndRewrite{layout}")
    if b and "items_per_second" in b:
        rate = b["items_per_second"]
        row(f"bench_saves: parse and rewrite, {layout.upper()}", f"{rate / 1000:.1f}k saves/s", "50.0k saves/s",
            f"{rate / 50000:.2f}x", "against the goal of 50,000 saves/s")

for file, figure, baseline, what in (
        ("bench_settings", "BM_EditorLoadSetSave", "BM_BareWriteFlushRename", "bench_settings: load, set, save"),
        ("bench_transfer", "BM_ImportRawCard", "BM_PlainCopyWithFsync", "bench_transfer: import a raw card"),
        ("bench_transfer", "BM_ImportGciFolder", "BM_PlainCopyWithFsync", "bench_transfer: import a GCI folder")):
    results = load(file)
    a, b = find(results, figure), find(results, baseline)
    if a and b and a["time_unit"] == b["time_unit"]:
        row(what, f"{a['real_time']:.2f} {a['time_unit']}", f"{b['real_time']:.2f} {b['time_unit']}",
            f"{a['real_time'] / b['real_time']:.2f}x", "time against the baseline")

download = find(load("bench_download"), "BM_DownloadAgainstCurlOutput")
if download:
    row("bench_download: a package through the dialog's fetch", f"{download['ours_MBps']:.0f} MB/s",
        f"{download['curl_MBps']:.0f} MB/s", f"{download['ratio']:.2f}x",
        f"speed against curl -o; goal at least 0.8x; GUI thread {download['gui_cpu_ms_per_100MB']:.2f} ms CPU per 100 MB")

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
