#!/usr/bin/env bash
# Runs a Windows program of the cross-build under Wine, with the Qt and mingw
# runtime DLLs on its path (the build's generators and the tests run this way).
set -euo pipefail
cache=${HALVANE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/halvane}
win=$cache/win
export WINEPREFIX=${WINEPREFIX:-$win/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mingw_dll_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="Z:$win/qt/bin;Z:$mingw_dll_dir;Z:/usr/x86_64-w64-mingw32/lib"
# Qt's offscreen platform on Windows reads fonts from one folder only; without
# any, text has no width and layouts come out wrong.
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-Z:/usr/share/fonts/truetype/dejavu}
# Wine keeps QT_* variables from Windows programs unless they come as WINEQT_*
# (the tests run Qt offscreen through QT_QPA_PLATFORM).
for name in $(compgen -e); do
    case $name in QT_*) export "WINE$name=${!name}" ;; esac
done
exec /usr/lib/wine/wine64 "$@"
