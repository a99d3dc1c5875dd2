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

log() { echo "== $*"; }

# --- toolchain ------------------------------------------------------------

"$ROOT/scripts/install-deps.sh" windows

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
    --enable-imaglist --enable-ownerdrawn --enable-uxtheme --enable-msgdlg --enable-textctrl
    --enable-menus --enable-menubar --enable-stattext --enable-ico_cur --enable-ole
    --enable-variant --enable-dataobj
    --enable-mousewheel --enable-autoidman --disable-accessibility
)

V_ZLIB=$(fetch zlib)
V_PNG=$(fetch libpng1.6)
V_JPEG=$(fetch libjpeg-turbo)
V_WX=$(fetch wxwidgets3.2)
V_GCC=$(i686-w64-mingw32-g++-posix -dumpfullversion)
# Bump when the way the toolkit is built changes its bytes.
RECIPE=2
KEY=$(echo "recipe=$RECIPE wx=$V_WX zlib=$V_ZLIB png=$V_PNG jpeg=$V_JPEG gcc=$V_GCC wx-features=${WX_FEATURES[*]} $(cat scripts/wxmsw-objects.txt)" | sha1sum | cut -c1-12)
log "cache $CACHE/$KEY (wx $V_WX, zlib $V_ZLIB, libpng $V_PNG, libjpeg $V_JPEG, gcc $V_GCC)"

srcdir() { # PACKAGE VERSION
    find "$CACHE/src/$1_${2//:/_}" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# The download must be the same bytes wherever and whenever it is built, so
# nothing of the build's day or folders may reach the toolkit's objects:
# where a build stamps a date it gets the package's own, from its Debian
# changelog, as Debian's builds do.
changelog_epoch() { # PACKAGE VERSION
    dpkg-parsechangelog -l "$(srcdir "$1" "$2")/debian/changelog" -STimestamp
}
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(changelog_epoch wxwidgets3.2 "$V_WX")
JPEG_BUILD=$(date -u -d "@$(changelog_epoch libjpeg-turbo "$V_JPEG")" +%Y%m%d)

# --- third-party libraries and wxMSW, once per architecture ------------------

# Runs a build step quietly and says how long it took.
step() { # ARCH WHAT COMMAND...
    local arch=$1 what=$2 start=$SECONDS; shift 2
    "$@" >/dev/null
    log "$arch: $what in $((SECONDS - start)) s"
}

# The toolkit's objects that stillo.exe links, as the linker's map of both
# builds named them (scripts/wxmsw-objects.txt). Every other object of the
# toolkit compiles from an empty file: most are switched-off features, and
# each would still cost a second of loading the precompiled header, which
# libraries with nothing linked need not build at all. An object missing
# from the list fails the link, it cannot go wrong quietly.
keep_linked_objects() { # MAKEFILE
    local keep=$ROOT/scripts/wxmsw-objects.txt
    awk -v keep="$keep" '
        BEGIN { while ((getline line < keep) > 0) if (line !~ /^#/) wanted[line] = 1 }
        /^[a-z]+lib_[A-Za-z0-9_]+\.o: / {
            target = $1; sub(/:$/, "", target)
            # Nor do they wait for their library'"'"'s precompiled header.
            if (!(target in wanted)) sub(/ \$\([A-Z]+_ODEP\)/, "")
            print; next
        }
        target != "" && /^\t\$\(CXXC\)/ && !(target in wanted) { sub(/ [^ ]+\.cpp$/, " -x c++ /dev/null") }
        target != "" && /^\t\$\(CCC\)/ && !(target in wanted) { sub(/ [^ ]+\.c$/, " -x c /dev/null") }
        { target = ""; print }' "$1" > "$1.kept"
    mv "$1.kept" "$1"
}

build_deps() { # ARCH
    local arch=$1 host=$1-w64-mingw32 prefix=$CACHE/$KEY/$1
    [ -f "$prefix/.done" ] && { log "$arch: cached"; return; }
    log "$arch: building the toolkit"
    # STILLO_TOOLKIT_NICE: the long part may yield to other work (the test
    # command's Linux cases); the program after it is built at full speed.
    renice -n "${STILLO_TOOLKIT_NICE:-0}" -p "$BASHPID" >/dev/null
    local start=$SECONDS
    rm -rf "$prefix" "$CACHE/$KEY/build-$arch"
    mkdir -p "$prefix/include" "$prefix/lib" "$CACHE/$KEY/build-$arch"
    local work=$CACHE/$KEY/build-$arch
    local cc=$host-gcc-posix cxx=$host-g++-posix

    # Debian's zlib source lacks the win32 makefiles; its few files compile
    # straight into a static library.
    local zsrc
    zsrc=$(srcdir zlib "$V_ZLIB")
    mkdir -p "$work/zlib"
    zlib() {
        echo adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
             inffast inflate inftrees trees uncompr zutil \
            | xargs -n1 -P"$JOBS" sh -c '"$0" -O2 -c "$1/$3.c" -o "$2/$3.o"' "$cc" "$zsrc" "$work/zlib"
        "$host-ar" rcs "$prefix/lib/libz.a" "$work/zlib"/*.o
        cp "$zsrc"/{zlib.h,zconf.h} "$prefix/include/"
    }
    step "$arch" zlib zlib

    # libpng the same way, with its prebuilt configuration header.
    local psrc
    psrc=$(srcdir libpng1.6 "$V_PNG")
    mkdir -p "$work/png"
    png() {
        cp "$psrc/scripts/pnglibconf.h.prebuilt" "$work/png/pnglibconf.h"
        echo png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil \
             pngset pngtrans pngwio pngwrite pngwtran pngwutil \
            | xargs -n1 -P"$JOBS" sh -c '"$0" -O2 -I"$2" -I"$3" -c "$1/$4.c" -o "$2/$4.o"' \
                "$cc" "$psrc" "$work/png" "$prefix/include"
        "$host-ar" rcs "$prefix/lib/libpng.a" "$work/png"/*.o
        cp "$psrc"/{png.h,pngconf.h} "$work/png/pnglibconf.h" "$prefix/include/"
    }
    step "$arch" libpng png

    jpeg() {
        cmake -S "$(srcdir libjpeg-turbo "$V_JPEG")" -B "$work/jpeg" -DCMAKE_SYSTEM_NAME=Windows \
            -DCMAKE_SYSTEM_PROCESSOR="$arch" -DCMAKE_C_COMPILER="$cc" \
            -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF \
            -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DBUILD="$JPEG_BUILD" \
            && cmake --build "$work/jpeg" -j"$JOBS" --target jpeg-static \
            && cp "$work/jpeg/libjpeg.a" "$prefix/lib/" \
            && cp "$work/jpeg/jconfig.h" "$(srcdir libjpeg-turbo "$V_JPEG")"/{jpeglib.h,jmorecfg.h,jerror.h} \
                  "$prefix/include/"
    }
    step "$arch" libjpeg jpeg

    # The toolkit's own file names stay out of the program: its source
    # directory is replaced by a fixed name, and its install prefix, which
    # the Windows port never reads, is left empty.
    local wxsrc
    wxsrc=$(srcdir wxwidgets3.2 "$V_WX")
    mkdir -p "$work/wx"
    wx_configure() {
        cd "$work/wx" && "$wxsrc/configure" -q --host="$host" \
            --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --prefix="$prefix" \
            "${WX_FEATURES[@]}" CC="$cc" CXX="$cxx" \
            CFLAGS="-O2 -ffile-prefix-map=$wxsrc=wxWidgets" \
            CXXFLAGS="-O2 -ffile-prefix-map=$wxsrc=wxWidgets" \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >"$work/wx/configure.log" 2>&1 \
            || { cat "$work/wx/configure.log" >&2; return 1; }
        sed -i 's|^#define wxINSTALL_PREFIX .*|#define wxINSTALL_PREFIX ""|' \
            "$work"/wx/lib/wx/include/*/wx/setup.h
        keep_linked_objects "$work/wx/Makefile"
    }
    step "$arch" "wxMSW configured" wx_configure
    step "$arch" "wxMSW compiled" make -C "$work/wx" -j"$JOBS"
    step "$arch" "wxMSW installed" make -C "$work/wx" install

    # With the processor time its compiles took: how long it would take on
    # a core of its own. (times reads this shell's children only where it
    # runs: not in a command substitution.)
    times > "$work/times"
    log "$arch: toolkit built in $((SECONDS - start)) s, $(awk 'END {
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); cpu += t[1] * 60 + t[2] }
        printf "%d", cpu }' "$work/times") s of processor time"
    rm -rf "$work"
    touch "$prefix/.done"
}

# Both architectures at once, the cores shared between them: much of each
# build (configure, archiving, installing) runs on one core only.
pids=()
for arch in "${ARCHES[@]}"; do
    JOBS=$(( (JOBS + ${#ARCHES[@]} - 1) / ${#ARCHES[@]} )) build_deps "$arch" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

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
