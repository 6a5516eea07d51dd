#!/usr/bin/env bash
# Installs what the build needs (Debian packages, SDL3 from Debian's source
# package), then configures and builds into build/. Quick when already done.
# With HALVANE_TARGET=windows it cross-builds for Windows instead (into
# HALVANE_BUILD_DIR, see setup-windows.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${HALVANE_BUILD_DIR:-$root/build}
cache=${HALVANE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/halvane}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
          libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xz-utils
          debian-archive-keyring libarchive-dev libssl-dev curl openssl)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# The URI of the system's own Debian entry in the apt sources under $1 (the
# apt configuration folder). Debian's own file comes first; entries signed by
# another keyring (third-party repositories that also name the suite),
# disabled ones and the security archive are skipped.
debian_mirror_uri() {
    local dir=$1 f uri
    for f in "$dir/sources.list.d/debian.sources" "$dir"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
            {
                uri = ""; suites = ""; signed = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    line = $i
                    if (line ~ /^#/) continue
                    if (line ~ /^[Uu][Rr][Ii][Ss]:/) { sub(/^[^:]*:[ \t]*/, "", line); split(line, a, /[ \t]+/); uri = a[1] }
                    else if (line ~ /^[Ss]uites:/) { sub(/^[^:]*:/, "", line); suites = " " line " " }
                    else if (line ~ /^[Ss]igned-[Bb]y:/) signed = line
                    else if (line ~ /^[Ee]nabled:/) enabled = tolower(line)
                }
                gsub(/\t/, " ", suites)
                if (uri !~ /:\/\// || enabled ~ /no/) next
                if (suites !~ / (bookworm|trixie|stable)(-updates)? /) next
                if (signed != "" && signed !~ /debian-archive-keyring/) next
                print uri; exit
            }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in "$dir/sources.list" "$dir"/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1 ~ /^deb(-src)?$/ {
                i = 2; opts = ""
                if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) opts = opts " " $(i++); opts = opts " " $(i++) }
                if ($i !~ /:\/\// || $(i + 1) !~ /^(bookworm|trixie|stable)(-updates)?$/) next
                if (opts ~ /signed-by=/ && opts !~ /debian-archive-keyring/) next
                print $i; exit
            }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
}

# SDL3: the system's own when there is one, else Debian's source package
# built once, static, into the cache.
sdl_prefix=$cache/sdl3/install
if ! pkg-config --exists sdl3 2>/dev/null && [ ! -f "$sdl_prefix/lib/cmake/SDL3/SDL3Config.cmake" ]; then
    echo "setup: building SDL3 from Debian's source package (once)"
    # Same mirror as the system's own Debian entry; kept in a private apt
    # state so the system's package lists are left alone.
    uri=$(debian_mirror_uri /etc/apt)
    [ -n "$uri" ] || { echo "setup: no Debian entry found in the apt sources" >&2; exit 1; }

    apt_dir=$cache/sdl3/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$cache/sdl3/src"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' "$uri" > "$apt_dir/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
              -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" -q update
    (cd "$cache/sdl3/src" && rm -rf ./* && apt-get "${apt_opts[@]}" -q source --download-only libsdl3)
    tarball=$(ls "$cache"/sdl3/src/libsdl3_*.orig.tar.* | head -n 1)
    tar -xf "$tarball" -C "$cache/sdl3/src"
    src=$(find "$cache/sdl3/src" -mindepth 1 -maxdepth 1 -type d -name 'SDL3*' | head -n 1)
    cmake -S "$src" -B "$cache/sdl3/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_UNIX_CONSOLE_BUILD=ON \
        -DSDL_TESTS=OFF -DSDL_INSTALL_TESTS=OFF -DSDL_EXAMPLES=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$sdl_prefix" > "$cache/sdl3/configure.log"
    cmake --build "$cache/sdl3/build" > "$cache/sdl3/build.log"
    cmake --install "$cache/sdl3/build" > /dev/null
    rm -rf "$cache/sdl3/build"
fi

# The PowerShell grammar for the update script's parse test, run under node:
# Debian's node and npm when there are none, and the npm packages pinned by
# tests/powershell_parse/package-lock.json in the cache (once per lock file).
if [ "${HALVANE_TARGET:-}" != windows ]; then
    node_missing=()
    command -v node > /dev/null || node_missing+=(nodejs)
    command -v npm > /dev/null || node_missing+=(npm)
    if [ ${#node_missing[@]} -gt 0 ]; then
        echo "setup: installing ${node_missing[*]}"
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${node_missing[@]}"
    fi
    grammar=$cache/powershell-parse
    lock=$root/tests/powershell_parse/package-lock.json
    mkdir -p "$cache"
    (
        # One install at a time, should several builds set up at once.
        flock 9
        if ! cmp -s "$lock" "$grammar/installed-lock.json" ||
           [ ! -f "$grammar/node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm" ]; then
            echo "setup: installing the PowerShell grammar into $grammar"
            rm -rf "$grammar"
            mkdir -p "$grammar"
            cp "$root/tests/powershell_parse/package.json" "$lock" "$grammar/"
            (cd "$grammar" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
            cp "$lock" "$grammar/installed-lock.json"
        fi
    ) 9> "$cache/powershell-parse.lock"
fi

# HALVANE_TARGET=windows: the cross-build for Windows, run under Wine.
configure_args=(-DCMAKE_PREFIX_PATH="$sdl_prefix")
if [ "${HALVANE_TARGET:-}" = windows ]; then
    # shellcheck source=setup-windows.sh
    source "$root/scripts/setup-windows.sh"
    configure_args=("${win_cmake_args[@]}")
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja "${configure_args[@]}" ${HALVANE_CMAKE_ARGS:-}
fi
cmake --build "$build_dir"
