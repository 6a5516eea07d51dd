# Sourced by setup.sh when HALVANE_TARGET=windows: the mingw-w64 toolchain,
# Wine, and the Windows builds of Qt, SDL3, {fmt} and GoogleTest, made once
# from Debian's source packages into $cache/win. Sets win_cmake_args for the
# project's configure step.

win=$cache/win
win_prefix=$win/prefix
win_qt=$win/qt
win_toolchain=$win/mingw-w64-x86_64.cmake
win_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

win_packages=(g++-mingw-w64-x86-64-posix wine64 fonts-dejavu-core)
missing=()
for p in "${win_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

mkdir -p "$win"
# The libraries record the toolchain file's path: keep a copy that outlives worktrees.
cmp -s "$root/cmake/mingw-w64-x86_64.cmake" "$win_toolchain" 2>/dev/null ||
    cp "$root/cmake/mingw-w64-x86_64.cmake" "$win_toolchain"

# Sources of the release the host's Qt tools come from (bookworm), through a
# private apt state like SDL3's.
win_fetch_sources() {
    [ -f "$win/src/.fetched" ] && return
    local uri apt_dir
    uri=$(debian_mirror_uri /etc/apt)
    [ -n "$uri" ] || { echo "setup: no Debian entry found in the apt sources" >&2; exit 1; }
    apt_dir=$win/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$win/src"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' "$uri" \
        > "$apt_dir/sources.list"
    local apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
                    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" -q update
    (cd "$win/src" && rm -rf ./* && apt-get "${apt_opts[@]}" -q source --download-only qt6-base fmtlib)
    touch "$win/src/.fetched"
}

# Unpacks the first tarball matching $1 into $2 (emptied first).
win_unpack() {
    rm -rf "$2" && mkdir -p "$2"
    tar -xf "$(ls $1 | head -n 1)" -C "$2" --strip-components=1
}

win_cmake_build() { # <name> <source> [cmake args...]
    local name=$1 src=$2
    shift 2
    cmake -S "$src" -B "$win/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$win_toolchain" "$@" > "$win/$name-configure.log" 2>&1 ||
        { tail -n 30 "$win/$name-configure.log" >&2; exit 1; }
    cmake --build "$win/$name-build" -j "$win_jobs" > "$win/$name-build.log" 2>&1 ||
        { tail -n 30 "$win/$name-build.log" >&2; exit 1; }
    cmake --install "$win/$name-build" > /dev/null
    rm -rf "$win/$name-build"
}

if [ ! -f "$win_qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] ||
    [ ! -f "$win_qt/lib/cmake/Qt6Network/Qt6NetworkConfig.cmake" ]; then
    echo "setup: cross-building Qt for Windows from Debian's source package (once, a few minutes)"
    win_fetch_sources
    win_unpack "$win/src/qt6-base_*.orig.tar.*" "$win/src/qtbase"
    # Debian's tarball drops the wintab headers (tablet events); the Windows
    # platform plugin of this release needs OpenGL. Qt's own copies of its
    # libraries, so the install needs no DLLs from the mingw sysroot.
    win_cmake_build qt "$win/src/qtbase" -DCMAKE_INSTALL_PREFIX="$win_qt" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=ON -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_doubleconversion=OFF
    rm -rf "$win/src/qtbase"
fi

if [ ! -f "$win_prefix/lib/cmake/SDL3/SDL3Config.cmake" ]; then
    echo "setup: building SDL3 for Windows (once)"
    sdl_src=$(find "$cache/sdl3/src" -mindepth 1 -maxdepth 1 -type d -name 'SDL3*' | head -n 1)
    # Debian's tarball lacks the precompiled Direct3D shaders.
    win_cmake_build sdl "$sdl_src" -DCMAKE_INSTALL_PREFIX="$win_prefix" \
        -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TESTS=OFF -DSDL_INSTALL_TESTS=OFF -DSDL_EXAMPLES=OFF \
        -DSDL_GPU=OFF -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF
fi

if [ ! -f "$win_prefix/lib/cmake/fmt/fmt-config.cmake" ]; then
    echo "setup: building {fmt} for Windows (once)"
    win_fetch_sources
    win_unpack "$win/src/fmtlib_*.orig.tar.*" "$win/src/fmt"
    win_cmake_build fmt "$win/src/fmt" -DCMAKE_INSTALL_PREFIX="$win_prefix" -DFMT_TEST=OFF -DFMT_DOC=OFF
    rm -rf "$win/src/fmt"
fi

if [ ! -f "$win_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "setup: building GoogleTest for Windows (once)"
    win_cmake_build gtest /usr/src/googletest -DCMAKE_INSTALL_PREFIX="$win_prefix"
fi

# A Wine prefix of our own with a persistent, warmed server: programs then
# start in a fraction of a second, and Wine's helper processes are already
# running (started here with their output closed) instead of being started by
# a test and holding ctest's output pipes open.
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p < /dev/null > /dev/null 2>&1 || true # fails when one already runs
/usr/lib/wine/wine64 wineboot -i < /dev/null > "$win/wineboot.log" 2>&1

win_cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$win_toolchain" -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_FIND_ROOT_PATH="$win_qt;$win_prefix" -DCMAKE_PREFIX_PATH="$win_qt;$win_prefix"
                -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
                -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-exec.sh" -DHALVANE_BENCHMARKS=OFF)
