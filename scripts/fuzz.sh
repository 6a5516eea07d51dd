#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) in
# build-fuzz and runs each for a bounded time. Crashing inputs are copied into
# the fuzzer's regression folder, which the ordinary test run replays.
#
# Usage: scripts/fuzz.sh [--smoke | --campaign] [-t seconds] [fuzzer ...]
#   default     every registered fuzzer, 60 s each
#   --smoke     every registered fuzzer, 30 s each (a quick check before a merge)
#   --campaign  every registered fuzzer, 30 min each, one after another
#   -t seconds  the time per fuzzer, overriding the above
# Every fuzzer registered with halvane_add_fuzzer is run; none is listed here.
# Prints one summary line per fuzzer: executions, and whether it found anything.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${HALVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=60
names=()
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) seconds=30 ;;
    --campaign) seconds=1800 ;;
    -t) seconds=$2; shift ;;
    -t*) seconds=${1#-t} ;;
    -*) echo "usage: $0 [--smoke | --campaign] [-t seconds] [fuzzer ...]" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null ||
   ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  echo "installing clang and its runtime" >&2
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-14-dev
fi

prefix="${CMAKE_PREFIX_PATH:-$HOME/.cache/halvane/sdl3/install}"
# Configuring (again) writes the list of registered fuzzers.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DHALVANE_FUZZ=ON \
  -DHALVANE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" > /dev/null

declare -A regression
while IFS='|' read -r name dir; do
  [ -n "$name" ] && regression[$name]=$dir
done < "$build/halvane_fuzzers.txt"
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(printf '%s\n' "${!regression[@]}" | sort)
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzzers registered" >&2
  exit 1
fi

cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" --target "${names[@]}"

# Harnesses write scratch files: keep them in memory when we can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export QT_QPA_PLATFORM=offscreen

status=0
summary=()
for name in "${names[@]}"; do
  dir=${regression[$name]:-}
  if [ -z "$dir" ]; then
    echo "unknown fuzzer: $name" >&2
    status=1
    continue
  fi
  exe=$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$dir" "$(dirname "$log")"
  echo "== $name for ${seconds}s"
  set +e
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="$artifacts/" "$corpus" "$dir" > "$log" 2>&1
  rc=$?
  set -e
  found=0
  for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$crash" ] || continue
    cp "$crash" "$dir/"
    echo "kept $(basename "$crash") in $dir"
    found=1
  done
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -ne 0 ] || [ $found -ne 0 ]; then
    status=1
    tail -n 40 "$log"
    summary+=("$(printf '%-28s %12s executions  FOUND A FAULT (log: %s)' "$name" "${runs:-?}" "$log")")
  else
    summary+=("$(printf '%-28s %12s executions  no crash' "$name" "${runs:-?}")")
  fi
done
echo "== summary (${seconds}s each)"
printf '%s\n' "${summary[@]}"
exit $status
