#!/usr/bin/env bash
# Runs a Windows program under Debian 13's Wine 10, inside the root that
# scripts/debian13.sh makes, on the caller's X display: a 64-bit one, or a
# 32-bit one in a 64-bit process (WoW64), as Windows runs it. Wine 10 scales
# the windows of a program that is not DPI-aware as Windows does; Debian
# 12's Wine 8 does not, so only here does a scaled display show what a
# person on Windows sees.
#
#   wine10-run.sh PROGRAM.exe [ARGS...]   run it; the exit status is the program's
#   wine10-run.sh --setup                 only make the prefix (the first run does too)
#   wine10-run.sh --stop                  end the wineserver and every process on it
#
# WINE_DPI sets the system DPI, the registry's LogPixels: 96 (100 %, the
# default), 120 (125 %), 144 (150 %), 192 (200 %). It takes effect from a
# fresh wineserver, so a change ends the running one first: runs at
# different DPIs never share a prefix at once.
#
# The prefix is made once beside the root, keyed with it (Mono and Gecko
# skipped, no menu entries).
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
D13=$HERE/scripts/debian13.sh
ROOT=$("$D13" --root)
PREFIX=${STILLO_WINE10_PREFIX:-$(dirname "$ROOT")/wineprefix}
DPI=${WINE_DPI:-96}
WINE=/usr/lib/wine/wine64
SERVER=/usr/lib/wine/wineserver64
[ -x "$ROOT$SERVER" ] || SERVER=/usr/lib/wine/wineserver

case $DPI in
''|*[!0-9]*) echo "wine10-run: WINE_DPI must be a number (got '$DPI')" >&2; exit 2 ;;
esac

# The command inside the root with Wine's environment.
inside() { # CMD...
    DEBIAN13_ENV="WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all} WINELOADER=$WINE
                  WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d" "$D13" "$@"
}

stop() {
    [ -f "$PREFIX/system.reg" ] || return 0
    inside sh -c "$SERVER -k 2>/dev/null; timeout 60 $SERVER -w 2>/dev/null; true"
}

# The prefix, and the DPI it holds (noted beside it, so the registry is
# written only when it changes). Under a lock: cases may start together.
prepare() {
    mkdir -p "$(dirname "$PREFIX")"
    exec 8>"$PREFIX.lock"
    flock 8
    if [ ! -f "$PREFIX/system.reg" ]; then
        local start=$SECONDS
        rm -rf "$PREFIX" "$PREFIX.dpi"
        # Bounded: a prefix that never finishes fails here, not at CTest's timeout.
        inside sh -c "timeout 300 env -u DISPLAY $WINE wineboot -i >/dev/null 2>&1;
                      timeout 60 $SERVER -w || $SERVER -k" || true
        [ -f "$PREFIX/system.reg" ] || { echo "wine10-run: wineboot made no prefix" >&2; exit 1; }
        echo "wine10-run: Wine 10 prefix made in $((SECONDS - start)) s," \
             "$(du -sm "$PREFIX" | cut -f1) MB" >&2
    fi
    if [ "$(cat "$PREFIX.dpi" 2>/dev/null)" != "$DPI" ]; then
        stop
        # Where winecfg writes it, and where older code looks.
        inside sh -c "env -u DISPLAY $WINE reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $DPI /f &&
                      env -u DISPLAY $WINE reg add 'HKCC\\Software\\Fonts' /v LogPixels /t REG_DWORD /d $DPI /f &&
                      timeout 60 $SERVER -w" >/dev/null 2>&1 \
            || { echo "wine10-run: cannot set LogPixels to $DPI" >&2; exit 1; }
        echo "$DPI" > "$PREFIX.dpi"
    fi
    exec 8>&-
}

case "${1:-}" in
""|-h|--help)
    sed -n '2,/^set -e/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
    ;;
--setup) prepare; exit 0 ;;
--stop) stop; exit 0 ;;
esac

prepare
# The root's commands start in its /: a program named relative to here is
# named in full.
[ -f "$1" ] && set -- "$(readlink -f "$1")" "${@:2}"
exec env DEBIAN13_ENV="WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all} WINELOADER=$WINE
     WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d" "$D13" "$WINE" "$@"
