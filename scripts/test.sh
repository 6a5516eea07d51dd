#!/usr/bin/env bash
# Sets up, builds and runs every test: once in the normal build, then once
# more with AddressSanitizer and UBSan (skip that pass with HALVANE_NO_SANITIZE=1),
# then cross-built for Windows and run under Wine (skip with HALVANE_NO_WINDOWS=1).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

"$root/scripts/setup.sh"
ctest --test-dir "${HALVANE_BUILD_DIR:-$root/build}" -j "$jobs" --output-on-failure --timeout 300

if [ "${HALVANE_NO_SANITIZE:-0}" != 1 ]; then
    echo "== the same tests under AddressSanitizer and UBSan"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    HALVANE_BUILD_DIR=$root/build-asan HALVANE_CMAKE_ARGS="-DHALVANE_SANITIZE=ON -DHALVANE_BENCHMARKS=OFF" \
        "$root/scripts/setup.sh"
    ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --timeout 600
fi

if [ "${HALVANE_NO_WINDOWS:-0}" != 1 ]; then
    echo "== the same tests built for Windows, under Wine"
    HALVANE_TARGET=windows HALVANE_BUILD_DIR=$root/build-win "$root/scripts/setup.sh"
    # The cases tests/wine-skip.txt names (each with its reason) are left out.
    skip=$(sed -e 's/[[:space:]]*#.*$//' -e '/^$/d' "$root/tests/wine-skip.txt" | paste -sd '|' -)
    # Wine now and then fails to start a program among many started at once
    # (no output, exit within milliseconds), so a case fails only when it fails twice;
    # ctest still prints the first failure.
    ctest --test-dir "$root/build-win" -j "$jobs" --output-on-failure --timeout 600 \
        --repeat until-pass:2 ${skip:+-E "$skip"}
fi
