#!/usr/bin/env bash
# The Windows download can be checked against a local build: the 32-bit
# stillo.exe, built again from the same sources in another directory, at
# another depth and later, with the same toolchain and toolkit, comes out
# byte for byte the same as build-windows/stillo.exe. A toolkit built on
# another machine must give the same bytes too: the file holds nothing of
# where or when its toolkit was built (its folders, the builder's home, the
# checkout, the day), in ASCII or in UTF-16 as Windows strings are.
# Usage: check_reproducible.sh SOURCE_DIR
set -euo pipefail
SRC=$(cd "$1" && pwd)
SHIPPED=$SRC/build-windows/stillo.exe
WX_CONFIG=$(sed -n 's/^wxWidgets_CONFIG_EXECUTABLE:[A-Z]*=//p' "$SRC/build-windows/CMakeCache.txt")
[ -f "$SHIPPED" ] && [ -x "$WX_CONFIG" ] || { echo "FAIL: no Windows build in $SRC"; exit 1; }
PREFIX=$("$WX_CONFIG" --prefix)
built=$(stat -c %Y "$PREFIX/.done" 2>/dev/null || stat -c %Y "$WX_CONFIG")
leaks=$(/usr/bin/python3 - "$SHIPPED" "$PREFIX" "$(dirname "$PREFIX")" "$HOME/" "$SRC" \
          "$(date -u -d "@$built" +%Y%m%d)" "$(date -d "@$built" +%Y%m%d)" \
          "$(date -u -d "@$built" '+%b %e %Y')" "$(date -u -d "@$built" +%F)" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for needle in sys.argv[2:]:
    for encoding in ("ascii", "utf-16-le"):
        if needle.encode(encoding) in data:
            print(f"'{needle}' ({encoding})")
PY
)
if [ -n "$leaks" ]; then
    echo "FAIL: the file holds what differs from one build machine or day to another:"
    echo "$leaks" | sed 's/^/    /'
    exit 1
fi
echo "ok: no folder of this build and not the day its toolkit was built ($(date -u -d "@$built" +%F))"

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
