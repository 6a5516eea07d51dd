#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) in
# build-fuzz and runs each for a bounded time. Crashing inputs are copied into
# the fuzzer's regression folder, which the ordinary test run replays.
#
# Usage: scripts/fuzz.sh [-t seconds] [fuzzer ...]   (default: every fuzzer, 60 s each)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${HALVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=60
while getopts "t:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [fuzzer ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null ||
   ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  echo "installing clang and its runtime" >&2
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-14-dev
fi

prefix="${CMAKE_PREFIX_PATH:-$HOME/.cache/halvane/sdl3/install}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DHALVANE_FUZZ=ON \
    -DHALVANE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix"
fi

# Every fuzzer has a replay test "<name>_regressions" whose argument is its regression folder.
mapfile -t registered < <(find "$build" -name CTestTestfile.cmake -print0 | xargs -0 cat | python3 -c '
import re, sys
for m in re.finditer(r"add_test\(\[=\[(\S+)_regressions\]=\] \"[^\"]*\" \"([^\"]*)\"", sys.stdin.read()):
    print(m.group(1) + "|" + m.group(2))
')

declare -A regression
for entry in "${registered[@]}"; do
  regression[${entry%%|*}]=${entry#*|}
done
if [ $# -eq 0 ]; then
  set -- "${!regression[@]}"
fi
if [ $# -eq 0 ]; then
  echo "no fuzzers registered" >&2
  exit 1
fi

cmake --build "$build" -j 8 --target "$@"

# Harnesses write scratch card images: keep them in memory when we can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

status=0
for name in "$@"; do
  dir=${regression[$name]:-}
  if [ -z "$dir" ]; then
    echo "unknown fuzzer: $name" >&2
    status=1
    continue
  fi
  exe=$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts" "$dir"
  echo "== $name for ${seconds}s"
  set +e
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=2 \
    -artifact_prefix="$artifacts/" "$corpus" "$dir"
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
  if [ $rc -ne 0 ] || [ $found -ne 0 ]; then
    status=1
  fi
done
exit $status
