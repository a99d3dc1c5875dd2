#!/usr/bin/env bash
# Time to illusion and memory of the prank, on an Xvfb display of its own.
# Prints a table; run by hand, not by CTest.
#
#   bench/run.sh [RUNS]      (default 11 runs per program)
#
# Time: from exec to a mapped window covering the screen, seen through X
# events (bench/mapwait.c), no window manager. Compared with the toolkit's
# floor (bench/floor.cpp, an empty full-screen wxWidgets dialog) and with the
# hand-made way, scrot then feh --fullscreen. The floor with one bitmap
# button and the Windows twin under Wine are timed for information. The
# programs take turns, round by round, after one untimed run each.
# Memory: resident set 1 s after the window maps, and the peak (VmHWM), at
# 1920 x 1080 and 3840 x 2160; growth per screen pixel between the two.
# Wayland: the same time on headless sway (tests/wayland/session.sh), from
# the compositor's own window events (tests/wayland/viewwait.py), for the
# prank and the floor, and each capture route's time (bench/capture.cpp).
# KDE Plasma 5.27: the same on KWin's virtual backend, composited with
# OpenGL in software (tests/wayland/session_kde.sh), from the moment KWin
# adds the full-screen window with its first frame (tests/wayland/kwin.py):
# the prank installed with its menu entry (KWin's screenshot service), the
# prank through KDE's portal, and the floor. The prank's window opens under
# a cover that KWin has to open first (docs/kde.md); the floor's is
# animated in the open.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
RUNS=${1:-11}
WORK=$(mktemp -d)
XPID=""
trap '[ -n "$XPID" ] && kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT

scripts/install-deps.sh test >/dev/null
for pkg in scrot feh; do
    command -v $pkg >/dev/null || { apt-get install -y -q $pkg >/dev/null || sudo apt-get install -y -q $pkg >/dev/null; }
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target stillo >/dev/null
cc -O2 bench/mapwait.c -o "$WORK/mapwait" -lX11
g++ -O2 bench/floor.cpp $(wx-config --cxxflags --libs core,base) -o "$WORK/floor"
# shellcheck disable=SC2046
g++ -O2 -Isrc bench/capture.cpp build/libprank.a $(wx-config --cxxflags --libs core,base) \
    $(pkg-config --libs gtk+-3.0 x11 cairo-xlib wayland-client) -o "$WORK/capture"
WINE_EXE=$ROOT/build-windows-x64/stillo.exe

display_at() { # W H
    [ -n "$XPID" ] && kill $XPID 2>/dev/null && wait $XPID 2>/dev/null || true
    : > "$WORK/dpy"
    Xvfb -displayfd 5 -screen 0 "${1}x${2}x24" -nolisten tcp -noreset 5>"$WORK/dpy" >/dev/null 2>&1 &
    XPID=$!
    for _ in $(seq 100); do [ -s "$WORK/dpy" ] && break; sleep 0.05; done
    export DISPLAY=":$(head -n1 "$WORK/dpy")"
    convert -size 256x256 -seed 11 plasma:fractal "$WORK/texture.png"
    display -window root "$WORK/texture.png" || true
}

# Runs a command once under mapwait; prints "ms pid".
start_timed() { "$WORK/mapwait" "$@"; }

stop() { # PID
    pkill -9 -P "$1" 2>/dev/null || true
    kill -9 "$1" 2>/dev/null || true
    sleep 0.3
}

# Median and spread (min-max) of the numbers on stdin.
stats() {
    sort -n | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%7.0f  %5.0f-%-5.0f", m, v[1], v[NR] }'
}

# One timed run of a program; appends its time to the program's list.
# Commands are given as one string and split on spaces.
time_once() { # LABEL COMMAND...
    local label=$1; shift
    read -r ms pid <<<"$(start_timed "$@")"
    echo "$ms" >> "$WORK/times-$label"
    stop "$pid"
}

# Times every program RUNS times, taking them in turn round by round, so a
# slow spell of the machine falls on all of them alike rather than on one.
time_programs() {
    local label
    for label in "${LABELS[@]}"; do
        # One untimed run first: file caches warm, and the first GTK program
        # on a fresh X server probes OpenGL once and leaves the answer on the
        # root window (GDK_VISUALS) for the others.
        # shellcheck disable=SC2086
        time_once "$label" ${COMMANDS[$label]}
        : > "$WORK/times-$label"
    done
    for _ in $(seq "$RUNS"); do
        for label in "${LABELS[@]}"; do
            # shellcheck disable=SC2086
            time_once "$label" ${COMMANDS[$label]}
        done
    done
    for label in "${LABELS[@]}"; do
        printf "%-28s %s\n" "$label" "$(stats < "$WORK/times-$label")"
        stats < "$WORK/times-$label" | awk '{print $1}' > "$WORK/median-$label"
    done
}

memory() { # W H; sets RSS and HWM (kB)
    display_at "$1" "$2"
    read -r _ pid <<<"$(start_timed build/stillo)"
    sleep 1
    read -r RSS HWM <<<"$(awk '/VmRSS/{r=$2} /VmHWM/{h=$2} END{print r, h}' "/proc/$pid/status")"
    stop "$pid"
}

echo "Stillo benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $RUNS runs each"
echo
display_at 1920 1080
echo "Time from exec to a viewable full-screen window at 1920 x 1080 (ms)"
printf "%-28s %7s  %s\n" "program" "median" "min-max"
printf '#!/bin/sh\nscrot -o "%s" && exec feh --fullscreen "%s"\n' "$WORK/shot.png" "$WORK/shot.png" > "$WORK/scrot-feh"
chmod +x "$WORK/scrot-feh"
LABELS=(stillo "toolkit floor" "floor + bitmap button" "scrot + feh --fullscreen")
declare -A COMMANDS=([stillo]=build/stillo ["toolkit floor"]=$WORK/floor
                     ["floor + bitmap button"]="$WORK/floor --button"
                     ["scrot + feh --fullscreen"]=$WORK/scrot-feh)
time_programs
if [ -f "$WINE_EXE" ]; then
    # On its own, run after run: the wineserver lingers a few seconds after
    # each run and serves the next, as in a Wine user's session.
    LABELS=("stillo.exe under Wine")
    COMMANDS["stillo.exe under Wine"]="tests/wine-run.sh $WINE_EXE"
    time_programs
fi
s=$(cat "$WORK/median-stillo"); f=$(cat "$WORK/median-toolkit floor")
h=$(cat "$WORK/median-scrot + feh --fullscreen")
echo
printf "stillo / toolkit floor      %.2f  (target <= 1.25)\n" "$(echo "$s / $f" | bc -l)"
printf "stillo / scrot + feh        %.2f  (target <= 0.50)\n" "$(echo "$s / $h" | bc -l)"
printf "stillo / floor + button     %.2f  (for information)\n" \
    "$(echo "$s / $(cat "$WORK/median-floor + bitmap button")" | bc -l)"

echo
echo "Memory of stillo while it runs (kB)"
memory 1920 1080; rss1=$RSS; hwm1=$HWM
memory 3840 2160; rss4=$RSS; hwm4=$HWM
printf "%-12s %10s %10s\n" "display" "resident" "peak"
printf "%-12s %10d %10d\n" "1920x1080" "$rss1" "$hwm1" "3840x2160" "$rss4" "$hwm4"
pixels=$((3840 * 2160 - 1920 * 1080))
printf "growth per screen pixel: resident %.2f B (target <= 4.5), peak %.2f B (target <= 8.5)\n" \
    "$(echo "($rss4 - $rss1) * 1024 / $pixels" | bc -l)" "$(echo "($hwm4 - $hwm1) * 1024 / $pixels" | bc -l)"

echo
echo "Capture on X11 (ms, fastest of three)"
for size in "1920 1080" "3840 2160"; do
    # shellcheck disable=SC2086
    display_at $size
    printf "%-12s %s\n" "${size/ /x}" "$("$WORK/capture" x11)"
done
kill "$XPID" 2>/dev/null; XPID=""

echo
echo "Without a display: from exec to the toolkit's error and the exit (ms)"
rm -f "$WORK/nodisplay"
for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    env -u DISPLAY -u WAYLAND_DISPLAY build/stillo >/dev/null 2>&1 || true
    echo $(( ($(date +%s%N) - t0) / 1000000 )) >> "$WORK/nodisplay"
done
printf "%-28s %s  (target: median <= 2000)\n" "stillo" "$(stats < "$WORK/nodisplay")"

# --- Wayland ------------------------------------------------------------------

# shellcheck source=../tests/wayland/session.sh
. tests/wayland/session.sh
trap 'session_stop; rm -rf "$WORK"' EXIT
wayland_time() { # LABEL PROGRAM
    read -r ms pid <<<"$(as_user "$SESSION_DIR/bin/viewwait.py" env GDK_BACKEND=wayland "$2")"
    echo "$ms" >> "$WORK/wl-$1"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    sleep 0.5
}
for size in 1366x768 1920x1080; do
    echo
    echo "Wayland, headless sway at $size"
    SESSION_PORTAL=1 session_start "$size" >/dev/null
    dress_desktop
    prank=$(user_copy build/stillo); floor=$(user_copy "$WORK/floor")
    capture=$(user_copy "$WORK/capture")
    rm -f "$WORK"/wl-*
    wayland_time stillo "$prank"; wayland_time floor "$floor"; rm -f "$WORK"/wl-*
    for _ in $(seq "$RUNS"); do
        wayland_time stillo "$prank"
        wayland_time floor "$floor"
    done
    printf "%-28s %7s  %s\n" "program" "median" "min-max"
    printf "%-28s %s\n" "stillo" "$(stats < "$WORK/wl-stillo")" "toolkit floor" "$(stats < "$WORK/wl-floor")"
    s=$(stats < "$WORK/wl-stillo" | awk '{print $1}'); f=$(stats < "$WORK/wl-floor" | awk '{print $1}')
    printf "stillo / toolkit floor      %.2f  (target <= 1.25)\n" "$(echo "$s / $f" | bc -l)"
    echo "capture (ms, fastest of three):"
    as_user env GDK_BACKEND=wayland "$capture" screencopy portal | sed 's/^/  /'
    session_stop
done

# --- KDE Plasma ------------------------------------------------------------------

# shellcheck source=../tests/wayland/session_kde.sh
. tests/wayland/session_kde.sh
kwin_time() { # LABEL TITLE COMMAND...
    local label=$1 title=$2
    shift 2
    # A route that gives no picture here leaves its row empty.
    read -r ms pid <<<"$(kwin viewwait --name "$title" env GDK_BACKEND=wayland "$@" || true)"
    [ -n "${ms:-}" ] && echo "$ms" >> "$WORK/kde-$label"
    touch "$WORK/kde-$label"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    sleep 0.5
}
for outputs in ${KDE_OUTPUTS:-1366x768 1920x1080@1.5}; do
    echo
    echo "Wayland, KWin $(kwin_wayland_version) at $outputs (virtual outputs, OpenGL in software)"
    SESSION_PORTAL=1 session_start "$outputs" >/dev/null
    dress_desktop
    prank=$(kde_install build/stillo); floor=$(user_copy "$WORK/floor")
    capture=$(user_copy "$WORK/capture")
    # The capture bench may use KWin's service as the installed prank does;
    # KDE's portal saves into ~/Pictures.
    printf '[Desktop Entry]\nType=Application\nName=Capture bench\nExec=%s\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
        "$capture" > "$SESSION_DIR/home/.local/share/applications/stillo-capture.desktop"
    as_user mkdir -p "$SESSION_DIR/home/Pictures"
    rm -f "$WORK"/kde-*
    kwin_time stillo Stillo "$prank"; kwin_time floor Floor "$floor"; rm -f "$WORK"/kde-*
    for _ in $(seq "$RUNS"); do
        kwin_time stillo Stillo "$prank"
        kwin_time portal Stillo env STILLO_CAPTURE=portal "$prank"
        kwin_time floor Floor "$floor"
    done
    printf "%-28s %7s  %s\n" "program" "median" "min-max"
    for row in "stillo:stillo (KWin's service)" "portal:stillo (KDE's portal)" "floor:toolkit floor"; do
        if [ -s "$WORK/kde-${row%%:*}" ]; then figures=$(stats < "$WORK/kde-${row%%:*}")
        else figures="      -  no view"; fi
        printf "%-28s %s\n" "${row#*:}" "$figures"
    done
    s=$(stats < "$WORK/kde-stillo" | awk '{print $1}'); f=$(stats < "$WORK/kde-floor" | awk '{print $1}')
    printf "stillo / toolkit floor      %.2f  (target <= 1.25)\n" "$(echo "$s / $f" | bc -l)"
    echo "capture (ms, fastest of three):"
    as_user env GDK_BACKEND=wayland "$capture" kwin portal | sed 's/^/  /'
    session_stop
done
