#!/usr/bin/env bash
# What the Wayland test session costs on this machine, per output size:
# sway's start, one grim screenshot, the Screenshot portal's first and later
# answers, and (given a program) exec to full-screen view by viewwait.py.
# Run by hand, not by CTest.
#
#   tests/wayland/measure.sh [PROGRAM] [SIZE...]    (default 1366x768 1920x1080)
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PROG=""
if [ $# -gt 0 ] && [ -f "$1" ]; then PROG=$1; shift; fi
SIZES=("${@:-1366x768}")
[ $# -eq 0 ] && SIZES=(1366x768 1920x1080)
CASE=measure
# shellcheck source=session.sh
. "$HERE/session.sh"
trap session_stop EXIT
trap 'exit 130' INT TERM

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %9s %9s %9s %9s %9s %12s\n' size "sway ms" "grim ms" "png ms" "portal 1" "portal n" "view ms"
for size in "${SIZES[@]}"; do
    rm -f /tmp/out.png
    SESSION_PORTAL=1 session_start "$size" >/dev/null
    sway_ms=$(echo "$SESSION_START_S * 1000" | bc | cut -d. -f1)
    dress_desktop
    grim_ms=$(for _ in 1 2 3 4 5; do s=$(now); shot HEADLESS-1 /dev/null; echo "($(now) - $s) * 1000" | bc; done | median)
    png_ms=$(for _ in 1 2 3; do s=$(now); as_user grim -o HEADLESS-1 - >/dev/null; echo "($(now) - $s) * 1000" | bc; done | median)
    mapfile -t portal < <(as_user "$SESSION_DIR/bin/portal_shot.py" 6 | awk '{print $1}')
    first=${portal[0]:-none}
    later=$(printf '%s\n' "${portal[@]:1}" | median)
    view="-"
    if [ -n "$PROG" ]; then
        uprog=$(user_copy "$PROG")
        times=()
        for _ in 1 2 3 4 5 6; do
            read -r ms pid <<<"$(as_user "$SESSION_DIR/bin/viewwait.py" env GDK_BACKEND=wayland "$uprog")"
            [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
            times+=("${ms:-0}")
            sleep 0.5
        done
        # The first run warms caches and is left out.
        view="$(printf '%s\n' "${times[@]:1}" | median) ($(printf '%s\n' "${times[@]:1}" | sort -n | head -n1)-$(printf '%s\n' "${times[@]:1}" | sort -n | tail -n1))"
    fi
    printf '%-10s %9s %9s %9s %9s %9s %12s\n' "$size" "$sway_ms" "$grim_ms" "$png_ms" "$first" "$later" "$view"
    session_stop
done
rm -f /tmp/out.png
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
