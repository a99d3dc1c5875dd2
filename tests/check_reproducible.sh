#!/usr/bin/env bash
# The Windows download can be checked against a local build: the 32-bit
# stillo.exe, built again from the same sources in another directory, at
# another depth and later, with the same toolchain and toolkit, comes out
# byte for byte the same as build-windows/stillo.exe.
# Usage: check_reproducible.sh SOURCE_DIR
set -euo pipefail
SRC=$(cd "$1" && pwd)
SHIPPED=$SRC/build-windows/stillo.exe
WX_CONFIG=$(sed -n 's/^wxWidgets_CONFIG_EXECUTABLE:[A-Z]*=//p' "$SRC/build-windows/CMakeCache.txt")
[ -f "$SHIPPED" ] && [ -x "$WX_CONFIG" ] || { echo "FAIL: no Windows build in $SRC"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Each build compiles for itself: objects from a compiler cache, made in
# another directory, would hide a build path in them.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

# A tree at another depth and name than the checkout's, so that any build
# path or time stamp in the file would show.
build() { # DIR
    mkdir -p "$1"
    (cd "$SRC" && git ls-files -z | xargs -0 cp --parents -t "$1")
    cmake -S "$1" -B "$1/out" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-i686.cmake" \
        -DwxWidgets_CONFIG_EXECUTABLE="$WX_CONFIG" >/dev/null
    cmake --build "$1/out" -j"$(nproc)" --target stillo >/dev/null
    sha256sum < "$1/out/stillo.exe" | cut -d' ' -f1
}
b=$(build "$WORK/elsewhere/deeper/b")
shipped=$(sha256sum < "$SHIPPED" | cut -d' ' -f1)
echo "build-windows/stillo.exe $shipped ($(stat -c %s "$SHIPPED") bytes)"
echo "rebuilt in $WORK/elsewhere/deeper/b $b"
if [ "$b" = "$shipped" ]; then
    echo "ok: the same file"
    exit 0
fi
echo "FAIL: the builds differ"
cmp -l "$SHIPPED" "$WORK/elsewhere/deeper/b/out/stillo.exe" | head -5 || true
exit 1
