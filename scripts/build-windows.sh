#!/usr/bin/env bash
# Turns a Debian 12 machine into a Windows build host and cross-builds
#   build-windows/stillo.exe      32-bit, the one to ship
#   build-windows-x64/stillo.exe  its 64-bit twin, for the Wine tests here
# zlib, libpng, libjpeg and wxMSW come from Debian's source packages and are
# built once into a cache keyed by their versions and the compiler's.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
CACHE=${STILLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stillo-windows}
JOBS=$(nproc)
ARCHES=(${STILLO_ARCHES:-i686 x86_64})

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

log() { echo "== $*"; }

# --- toolchain ------------------------------------------------------------

packages=(cmake make dpkg-dev xz-utils python3 python3-pefile
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)
missing=()
for pkg in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = "install ok installed" ] \
        || missing+=("$pkg")
done

# Source packages need deb-src entries: derive them from the machine's own
# Debian entries (same archive, same suites).
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    log "adding deb-src entries derived from the existing ones"
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        for f in /etc/apt/sources.list.d/*.sources; do
            sed -e 's/^Types: deb$/Types: deb-src/' "$f"
        done | $sudo tee /etc/apt/sources.list.d/stillo-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/stillo-deb-src.list >/dev/null
    fi
    need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ] \
   || [ -z "$(apt-cache showsrc wxwidgets3.2 2>/dev/null)" ]; then
    $sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# Fetches a source package into the cache, newest version first; a version
# that the archive does not serve (security updates often lack sources here)
# falls back to the next. Prints the version it got.
fetch() { # PACKAGE
    local version dir
    for version in $(apt-cache showsrc "$1" | awk '/^Version:/{print $2}' | sort -Vru); do
        dir=$CACHE/src/$1_${version//:/_}   # make cannot take a colon in a path
        if [ ! -f "$dir/.fetched" ]; then
            rm -rf "$dir"; mkdir -p "$dir"
            (cd "$dir" && apt-get source -q "$1=$version" >/dev/null 2>&1) || { rm -rf "$dir"; continue; }
            touch "$dir/.fetched"
        fi
        echo "$version"
        return
    done
    echo "cannot fetch the source of $1" >&2
    exit 1
}

# Only what the program uses: the core and base libraries with dialogs, the
# bitmap button (drawn through an image list with visual styles), sizers,
# the message box, screen and memory device contexts, fonts and the PNG,
# JPEG, GIF and XPM handlers. Everything else is switched off, and
# precompiled headers spare each source file the Windows headers.
WX_FEATURES=(
    --with-msw --disable-shared --enable-unicode --disable-debug
    --enable-pch --enable-repro-build --without-subdirs --disable-tests
    --disable-all-features
    --with-zlib=sys --with-libpng=sys --with-libjpeg=sys
    --enable-intl --enable-log --enable-streams --enable-file --enable-ffile
    --enable-datetime --enable-timer --enable-stopwatch --enable-longlong
    --enable-threads --enable-exceptions --enable-dynlib --enable-dynamicloader
    --enable-sysoptions --enable-fontmap --enable-geometry --enable-regkey
    --enable-image --enable-gif --enable-xpm --enable-palette --enable-wxdib
    --enable-dccache --enable-display --enable-button --enable-bmpbutton
    --enable-imaglist --enable-ownerdrawn --enable-uxtheme --enable-msgdlg
    --enable-mousewheel --enable-autoidman --disable-accessibility
)

V_ZLIB=$(fetch zlib)
V_PNG=$(fetch libpng1.6)
V_JPEG=$(fetch libjpeg-turbo)
V_WX=$(fetch wxwidgets3.2)
V_GCC=$(i686-w64-mingw32-g++-posix -dumpfullversion)
KEY=$(echo "wx=$V_WX zlib=$V_ZLIB png=$V_PNG jpeg=$V_JPEG gcc=$V_GCC wx-features=${WX_FEATURES[*]}" | sha1sum | cut -c1-12)
log "cache $CACHE/$KEY (wx $V_WX, zlib $V_ZLIB, libpng $V_PNG, libjpeg $V_JPEG, gcc $V_GCC)"

srcdir() { # PACKAGE VERSION
    find "$CACHE/src/$1_${2//:/_}" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# --- third-party libraries and wxMSW, once per architecture ------------------

build_deps() { # ARCH
    local arch=$1 host=$1-w64-mingw32 prefix=$CACHE/$KEY/$1
    [ -f "$prefix/.done" ] && { log "$arch: cached"; return; }
    local start=$SECONDS
    rm -rf "$prefix" "$CACHE/$KEY/build-$arch"
    mkdir -p "$prefix/include" "$prefix/lib" "$CACHE/$KEY/build-$arch"
    local work=$CACHE/$KEY/build-$arch
    local cc=$host-gcc-posix cxx=$host-g++-posix

    log "$arch: zlib"
    # Debian's zlib source lacks the win32 makefiles; its few files compile
    # straight into a static library.
    local zsrc
    zsrc=$(srcdir zlib "$V_ZLIB")
    mkdir -p "$work/zlib"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
             inffast inflate inftrees trees uncompr zutil; do
        "$cc" -O2 -c "$zsrc/$f.c" -o "$work/zlib/$f.o"
    done
    "$host-ar" rcs "$prefix/lib/libz.a" "$work/zlib"/*.o
    cp "$zsrc"/{zlib.h,zconf.h} "$prefix/include/"

    log "$arch: libpng"
    mkdir -p "$work/png"
    (cd "$work/png" && "$(srcdir libpng1.6 "$V_PNG")/configure" -q --host="$host" --prefix="$prefix" \
        --disable-shared --enable-static CC="$cc" \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >/dev/null \
        && make -j"$JOBS" >/dev/null && make install >/dev/null)

    log "$arch: libjpeg"
    cmake -S "$(srcdir libjpeg-turbo "$V_JPEG")" -B "$work/jpeg" -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_SYSTEM_PROCESSOR="$arch" -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER="$host-windres" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >/dev/null
    cmake --build "$work/jpeg" -j"$JOBS" >/dev/null
    cmake --install "$work/jpeg" >/dev/null

    log "$arch: wxMSW"
    local step=$SECONDS
    mkdir -p "$work/wx"
    (cd "$work/wx" && "$(srcdir wxwidgets3.2 "$V_WX")/configure" -q --host="$host" \
        --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --prefix="$prefix" \
        "${WX_FEATURES[@]}" \
        CC="$cc" CXX="$cxx" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >/dev/null)
    log "$arch: wxMSW configured in $((SECONDS - step)) s"
    step=$SECONDS
    (cd "$work/wx" && make -j"$JOBS" >/dev/null && make install >/dev/null)
    log "$arch: wxMSW compiled in $((SECONDS - step)) s"

    rm -rf "$work"
    touch "$prefix/.done"
    log "$arch: built in $((SECONDS - start)) s"
}

for arch in "${ARCHES[@]}"; do build_deps "$arch"; done

# --- the program --------------------------------------------------------------

for arch in "${ARCHES[@]}"; do
    case $arch in
        i686)   out=build-windows ;;
        x86_64) out=build-windows-x64 ;;
    esac
    log "$arch: stillo.exe into $out/"
    cmake -S "$ROOT" -B "$ROOT/$out" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
        -DwxWidgets_CONFIG_EXECUTABLE="$CACHE/$KEY/$arch/bin/wx-config" >/dev/null
    cmake --build "$ROOT/$out" -j"$JOBS"
done
