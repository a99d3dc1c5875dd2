#!/usr/bin/env bash
# Runs a Windows program under Debian 13's Wine 10, inside the root that
# scripts/debian13.sh makes, on the caller's X display. Wine 10 scales the
# windows of a program that is not DPI-aware as Windows does; Debian 12's
# Wine 8 does not, so only here does a scaled display show what a person on
# Windows sees.
#
#   wine10-run.sh PROGRAM.exe [ARGS...]   run it; the exit status is the program's
#   wine10-run.sh --setup                 only make the prefixes this machine's routes
#                                         use (the first run does too)
#   wine10-run.sh --route [PROGRAM.exe]   print the route PROGRAM (a 32-bit one when
#                                         none is named) would take, and why
#   wine10-run.sh --stop                  end the wineservers and every process on them
#
# A 64-bit program runs in Wine's 64-bit processes. A 32-bit one takes one
# of two routes, chosen at each start by what the kernel offers:
#   wow64  in a 64-bit process, as Windows runs it. Wine gives each of its
#          threads the %fs of its 32-bit TEB with set_thread_area through
#          `int $0x80`: the kernel must take 32-bit system calls from a
#          64-bit process (tests/ia32-syscalls.py probe asks it).
#   qemu   the 32-bit Wine of the same version, whole, under qemu-i386
#          user-mode emulation, in a 32-bit prefix of its own (PREFIX-i386):
#          qemu makes every system call a 64-bit one. Always run with 32-bit
#          system calls refused, so that it proves here too that it needs
#          none. Many times slower.
# The route taken is said on stderr, or appended to the file RUNNER_LOG
# names (the test harness keeps the program's own output apart).
# STILLO_WINE32_ROUTE=wow64|qemu forces a route. STILLO_NO_IA32=1 runs as
# on a kernel that takes no 32-bit system call: the probe, and Wine's
# 64-bit processes too, with 32-bit system calls refused
# (tests/ia32-syscalls.py deny); the 64-bit prefix is not made so.
#
# WINE_DPI sets the system DPI, the registry's LogPixels: 96 (100 %, the
# default), 120 (125 %), 144 (150 %), 192 (200 %). It takes effect from a
# fresh wineserver, so a change ends the running one first: runs at
# different DPIs never share a prefix at once.
#
# A prefix is made once beside the root, keyed with it (Mono and Gecko
# skipped, no menu entries), or at STILLO_WINE10_PREFIX.
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
D13=$HERE/scripts/debian13.sh
IA32=$HERE/tests/ia32-syscalls.py
ROOT=$("$D13" --root)
PREFIX=${STILLO_WINE10_PREFIX:-$(dirname "$ROOT")/wineprefix}
DPI=${WINE_DPI:-96}
SERVER=/usr/lib/wine/wineserver64

case $DPI in
''|*[!0-9]*) echo "wine10-run: WINE_DPI must be a number (got '$DPI')" >&2; exit 2 ;;
esac
case ${STILLO_WINE32_ROUTE:=auto} in
auto|wow64|qemu) ;;
*) echo "wine10-run: STILLO_WINE32_ROUTE must be auto, wow64 or qemu (got '$STILLO_WINE32_ROUTE')" >&2
   exit 2 ;;
esac

die() { echo "wine10-run: $*" >&2; exit 1; }
say() {
    if [ -n "${RUNNER_LOG:-}" ]; then echo "wine10-run: $*" >> "$RUNNER_LOG"
    else echo "wine10-run: $*" >&2; fi
}

# Whether FILE is a 32-bit x86 PE program: machine 0x14c in its header.
is_32bit() { # FILE
    local at
    [ -f "$1" ] || return 1
    at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$at" ] && [ "$(od -An -tx1 -j"$at" -N6 "$1" 2>/dev/null | tr -d ' ')" = 504500004c01 ]
}

# Refuses 32-bit system calls where STILLO_NO_IA32 asks for a kernel
# without them: the command is prefixed with the filter.
KERNEL=()
[ -n "${STILLO_NO_IA32:-}" ] && KERNEL=("$IA32" deny)

# Picks the route for a 32-bit program: ROUTE and WHY.
choose() {
    local answer
    if [ "$STILLO_WINE32_ROUTE" != auto ]; then
        ROUTE=$STILLO_WINE32_ROUTE WHY="forced by STILLO_WINE32_ROUTE"
        return
    fi
    if answer=$("${KERNEL[@]}" "$IA32" probe); then ROUTE=wow64; else ROUTE=qemu; fi
    WHY="the kernel${STILLO_NO_IA32:+ (32-bit calls refused by STILLO_NO_IA32)}: $answer"
}

# The route's prefix, loader, environment and filter: R_*. A 64-bit
# program takes the wow64 route's: a 64-bit prefix with a 32-bit side.
use() { # wow64|qemu
    R_NAME=$1
    case $1 in
    qemu)
        R_WHAT="32-bit prefix" R_PREFIX=$PREFIX-i386 R_ENV=WINEARCH=win32
        R_WINE=/opt/wine32/usr/lib/wine/wine
        R_FILTER=("$IA32" deny)
        [ -x "$ROOT$R_WINE" ] || die "the root has no emulated 32-bit Wine ($ROOT$R_WINE)" ;;
    wow64)
        R_WHAT="64-bit prefix" R_PREFIX=$PREFIX R_WINE=/usr/lib/wine/wine64
        R_ENV=WINELOADER=/usr/lib/wine/wine64
        R_FILTER=("${KERNEL[@]}") ;;
    esac
}

# Wine's environment in the root, for the route's prefix.
wine_env() {
    echo "WINEPREFIX=$R_PREFIX WINEDEBUG=${WINEDEBUG:--all} $R_ENV" \
         "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"
}

# The command inside the root with Wine's environment, through the route's
# filter.
inside() { # CMD...
    DEBIAN13_ENV=$(wine_env) "${R_FILTER[@]}" "$D13" "$@"
}

# Every wait bounded: emulated Wine is slow, and a hang must end the run.
server_done() { echo "timeout 120 $SERVER -w 2>/dev/null || $SERVER -k 2>/dev/null; true"; }

stop() {
    [ -f "$R_PREFIX/system.reg" ] || return 0
    inside sh -c "$SERVER -k 2>/dev/null; $(server_done)"
}

# The route's prefix, and the DPI it holds (noted beside it, so the
# registry is written only when it changes). Under a lock: cases may start
# together.
prepare() {
    mkdir -p "$(dirname "$R_PREFIX")"
    exec 8>"$R_PREFIX.lock"
    flock 8
    if [ ! -f "$R_PREFIX/system.reg" ]; then
        # Made with 32-bit calls refused, the 64-bit prefix would lack its
        # 32-bit side for the runs that have them.
        [ "$R_NAME" = qemu ] || [ -z "${STILLO_NO_IA32:-}" ] \
            || die "the 64-bit prefix is made without STILLO_NO_IA32 (run --setup without it)"
        local start=$SECONDS
        rm -rf "$R_PREFIX" "$R_PREFIX.dpi"
        inside sh -c "env -u DISPLAY timeout -k 5 600 $R_WINE wineboot -i >/dev/null 2>&1
                      $(server_done)" || true
        [ -f "$R_PREFIX/system.reg" ] || die "wineboot made no prefix in $R_PREFIX"
        say "Wine 10 $R_WHAT made in $((SECONDS - start)) s," \
            "$(du -sm "$R_PREFIX" | cut -f1) MB"
    fi
    if [ "$(cat "$R_PREFIX.dpi" 2>/dev/null)" != "$DPI" ]; then
        stop
        # Where winecfg writes it, and where older code looks.
        inside sh -c "env -u DISPLAY timeout 300 $R_WINE reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $DPI /f &&
                      env -u DISPLAY timeout 300 $R_WINE reg add 'HKCC\\Software\\Fonts' /v LogPixels /t REG_DWORD /d $DPI /f &&
                      $(server_done)" >/dev/null 2>&1 \
            || die "cannot set LogPixels to $DPI in $R_PREFIX"
        echo "$DPI" > "$R_PREFIX.dpi"
    fi
    exec 8>&-
}

case "${1:-}" in
""|-h|--help)
    sed -n '2,/^set -e/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
    ;;
--setup)
    choose
    if [ -z "${STILLO_NO_IA32:-}" ]; then use wow64; prepare; fi
    if [ "$ROUTE" = qemu ]; then use qemu; prepare; fi
    say "32-bit programs take the $ROUTE route ($WHY)"
    exit 0
    ;;
--route)
    if [ -n "${2:-}" ] && ! is_32bit "$2"; then echo "64-bit: a 64-bit program"; exit 0; fi
    choose
    echo "$ROUTE: $WHY"
    exit 0
    ;;
--stop)
    for r in wow64 qemu; do use "$r"; stop; done
    exit 0
    ;;
esac

if is_32bit "$1"; then
    choose
    use "$ROUTE"
    say "32-bit route: $ROUTE ($WHY)"
else
    use wow64
fi
prepare
# The root's commands start in its /: a program named relative to here is
# named in full.
[ -f "$1" ] && set -- "$(readlink -f "$1")" "${@:2}"
exec env DEBIAN13_ENV="$(wine_env)" "${R_FILTER[@]}" "$D13" "$R_WINE" "$@"
