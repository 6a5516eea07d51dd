#!/usr/bin/env bash
# Lays out the Windows install folder from the cross-build and zips it under
# the release name the updater looks for:
#
#     ./scripts/package.sh --game path/to/brennock.exe [--out folder]
#
# The folder holds Halvane.exe, the game program given with --game (the
# updater refuses a package without it), the Qt and mingw runtime DLLs it
# needs, Qt's Windows platform plugin and the shipped cannon textures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${HALVANE_WIN_BUILD_DIR:-$root/build-win}
cache=${HALVANE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/halvane}
out=$root/dist
game=""
while [ $# -gt 0 ]; do
    case $1 in
        --game) game=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        *) echo "usage: $0 --game brennock.exe [--out folder]" >&2; exit 2 ;;
    esac
done
[ -n "$game" ] || { echo "package: --game is needed: the updater refuses a package without brennock.exe" >&2; exit 2; }
[ -f "$game" ] || { echo "package: no game program at $game" >&2; exit 1; }

HALVANE_TARGET=windows HALVANE_BUILD_DIR=$build_dir "$root/scripts/setup.sh"

# The version the launcher reports of itself, which the updater compares.
version=$(sed -n '/^QString LauncherVersion()/,/^}/ s/.*QStringLiteral("\([^"]*\)").*/\1/p' "$root/app/theme.cpp")
[ -n "$version" ] || { echo "package: cannot read the launcher's version from app/theme.cpp" >&2; exit 1; }
name=Halvane-v$version-Windows-x64
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"

cp "$build_dir/install/Halvane.exe" "$stage/"
cp "$game" "$stage/brennock.exe"
cp -r "$build_dir/install/halvane" "$stage/"
cp "$cache/win/qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
[ -f "$cache/win/qt/plugins/styles/qwindowsvistastyle.dll" ] &&
    cp "$cache/win/qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Every DLL the programs and plugins import, found in Qt's and mingw's folders
# (the rest are Windows' own).
dll_dirs=("$cache/win/qt/bin"
          "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
          /usr/x86_64-w64-mingw32/lib)
pending=("$stage/Halvane.exe" "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    [ -f "$file" ] || continue
    for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [ -f "$stage/$dll" ] && continue
        for dir in "${dll_dirs[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$stage/"
                pending+=("$stage/$dll")
                break
            fi
        done
    done
done

(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "package: $out/$name.zip"
