#!/usr/bin/env bash
# Runs a Windows program under Debian's 64-bit Wine with the project's own
# prefix (made once, Mono and Gecko skipped). This kernel runs no 32-bit
# Linux code, so there is no wine32 and only 64-bit Windows programs run.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
#        wine-run.sh --setup      only make the prefix (the first run does too)
set -euo pipefail
export WINEPREFIX=${STILLO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/stillo-windows/wineprefix}
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Bounded: a prefix that never finishes fails the case, not CTest's timeout.
    timeout 300 env -u DISPLAY "$WINELOADER" wineboot -i >/dev/null 2>&1 || true
    timeout 60 /usr/lib/wine/wineserver -w || /usr/lib/wine/wineserver -k
fi
[ "${1:-}" != --setup ] || exit 0
exec "$WINELOADER" "$@"
