#!/usr/bin/env bash
# End-to-end checks of the prank on a real X server, the way a person sees
# it: Xvfb, an optional window manager, xdotool for input, xwd screenshots
# compared pixel by pixel with ImageMagick, and in the watch cases a frame
# watcher that compares every frame of the screen with the desktop.
#
# Usage: e2e.sh CASE PROGRAM
# Screenshots of the last run stay in $E2E_KEEP (default /tmp/stillo-e2e).
# E2E_RUNNER names a command that runs PROGRAM (tests/wine-run.sh for the
# Windows build); under Wine the caption shows once the one-second wait is
# over, so only its order before the end is checked, not its timing.
# E2E_NO_CAPTION (a reason) skips looking for the caption.
# E2E_WATCH=1 watches every frame of each full run in any case (the watch_*
# cases always do); E2E_FRAMEWATCH names a built tests/framewatch.c.
#
# tests/lib-x11.sh: display, window managers, desktops, screenshots;
# tests/lib-prank.sh: the program's runs and checks;
# tests/lib-watch.sh: the frame watcher and its phases;
# tests/lib-caption.sh: F1, the caption and when it showed;
# tests/lib-xorg.sh: two monitors on Xorg, for Wine.
set -uo pipefail

CASE=$1
PROG=$2
RUNNER=${E2E_RUNNER:-}
TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/lib-x11.sh
. "$TESTS/lib-x11.sh"
# shellcheck source=tests/lib-watch.sh
. "$TESTS/lib-watch.sh"
# shellcheck source=tests/lib-prank.sh
. "$TESTS/lib-prank.sh"
# shellcheck source=tests/lib-caption.sh
. "$TESTS/lib-caption.sh"
# shellcheck source=tests/lib-xorg.sh
. "$TESTS/lib-xorg.sh"

# --- cases -----------------------------------------------------------------

case "$CASE" in
desktop_1024_nowm)
    start_display 1024 768 24
    dress_desktop
    full_run F1 F9 shift+F9 ctrl+F9 alt+F9
    ;;
desktop_1366_openbox)
    start_display 1366 768 24 openbox
    dress_desktop
    full_run shift+F1 F9 alt+F9
    wm_close_run
    ;;
caption_threshold)
    # 1299 pixels wide takes the 20 pt caption, 1300 the 24 pt one.
    declare -A ink
    for width in 1299 1300; do
        start_display "$width" 900 24
        dress_desktop
        shot "$WORK/before.xwd"
        if check "the program opens its window at width $width" launch; then
            settle_to "$WORK/before.xwd" 4
            INK=""
            check_f1 "$WORK/before.xwd" ctrl+F1
            [ -n "$INK" ] && ink[$width]=$INK
        else
            no_window
        fi
        stop_display
    done
    if [ -n "${ink[1299]:-}" ] && [ -n "${ink[1300]:-}" ]; then
        log "caption ink: ${ink[1299]} px at 1299 wide, ${ink[1300]} px at 1300 wide"
        read -r w20 h20 <<<"${ink[1299]}"
        read -r w24 h24 <<<"${ink[1300]}"
        check "24 pt caption is 1.1 to 1.3 times the 20 pt one in width and height" \
            [ "$(echo "a = $w24 / $w20; b = $h24 / $h20; a >= 1.1 && a <= 1.3 && b >= 1.1 && b <= 1.3" | bc -l)" = 1 ]
    fi
    ;;
desktop_1920_dpi)
    # A Windows program at the system DPI its Wine runner was given
    # (WINE_DPI, 96 for 100 %): picture and window in device pixels, and
    # the caption at 24 pt for that DPI (the monitor is 1920 pixels wide
    # whatever the scale). "Stillo!" stands about 0.78 of the font's em
    # high (24 pt is 24/72 inch); at 20 pt it would be 0.66 of this em.
    dpi=${WINE_DPI:-96}
    start_display 1920 1080 24
    dress_desktop
    full_run F1 F9 shift+F9
    read -r _ ink_h <<<"${INK:-0 0}"
    em=$(echo "24 * $dpi / 72" | bc -l)
    check "caption ${ink_h} px high, 0.72 to 0.84 of the 24 pt em at $dpi DPI ($(printf %.0f "$em") px)" \
        [ "$(echo "r = $ink_h / $em; r >= 0.72 && r <= 0.84" | bc -l)" = 1 ]
    ;;
scale2)
    # A scaled desktop: the picture stays pixel for pixel, the caption keeps
    # its rule in the toolkit's units and is centred.
    export GDK_SCALE=2 SCALE=2
    start_display 1366 768 24
    dress_desktop
    full_run F1 F9
    start_openbox
    full_run shift+F1
    ;;
dual_primary_left|dual_primary_right)
    start_display 2048 768 24
    split_monitors "${CASE#dual_primary_}"
    dress_desktop
    full_run F1 F9
    start_openbox
    full_run alt+F1
    ;;
no_shm)
    # A server that shares no memory with its clients, as a remote one:
    # the picture comes through the socket.
    XVFB_EXTRA="-extension MIT-SHM"
    start_display 1366 768 24
    check "the server offers no shared memory" sh -c '! xdpyinfo | grep -q MIT-SHM'
    dress_desktop
    full_run F1 F9
    ;;
depth16)
    start_display 1280 1024 16
    dress_desktop
    full_run alt+F1 F9
    ;;
depth8)
    # 8-bit PseudoColor, where the toolkit paints nothing: the X server shows
    # the picture, and the keys must still arrive.
    start_display 1024 768 8
    check "the screen is PseudoColor" sh -c 'xdpyinfo | grep -q "class:    PseudoColor"'
    dress_desktop
    full_run F1 F9
    ;;
display_8k)
    start_display 7680 4320 24
    dress_desktop
    shot "$WORK/before.xwd"
    if check "the program opens its window" launch; then
        check_frozen "$WORK/before.xwd" during
        check_f1 "$WORK/before.xwd" F1
    else
        no_window
    fi
    ;;
command_line)
    start_display 1024 768 24
    dress_desktop
    for args in "--help" "-h" "--verbose" "--bogus value" "-x -- extra words"; do
        log "arguments: $args"
        shot "$WORK/before.xwd"
        # shellcheck disable=SC2086
        check "opens its window with '$args'" launch $args || { no_window; continue; }
        settle_to "$WORK/before.xwd" 4
        check "frozen image identical with '$args' ($DIFF differing)" [ "$DIFF" = 0 ]
        xdotool key F1
        wait_exit 5
        check "status 255 with '$args' (got $STATUS)" [ "$STATUS" = 255 ]
        check "nothing printed with '$args'" [ ! -s "$WORK/out.txt" ]
    done
    ;;
no_display)
    unset DISPLAY
    start=$(now)
    timeout 20 "$PROG" >"$WORK/out.txt" 2>&1
    rc=$?
    took=$(echo "$(now) - $start" | bc)
    log "status $rc after $took s: $(cat "$WORK/out.txt")"
    check "ends with a non-zero status" [ "$rc" != 0 ]
    # How soon it ends is measured by bench/run.sh; here only that it does.
    check "no crash or hang (status $rc)" is "rc < 124 || rc == 255"
    check "reports the toolkit's display error" grep -q "Unable to initialize" "$WORK/out.txt"
    ;;
reason_after_library_warning)
    # Another library writes to stderr first; the one reason line must still
    # follow it. libwayland: screencopy asked for with no runtime folder.
    # GLib's accessibility bridge: a session bus that offers no
    # accessibility bus (and no portal).
    start_display 1024 768 24
    bus_config session "$WORK/bare-bus" > "$WORK/bare-bus.conf"
    dbus-daemon --config-file="$WORK/bare-bus.conf" --fork --print-pid=1 > "$WORK/bare-bus.pid"
    DESKTOP_PIDS+=("$(cat "$WORK/bare-bus.pid")")
    # The bridge first: a bus that GLib starts for the display on its own
    # (no session bus in the environment) leaves the accessibility bus's
    # address on the root window, for any later run to find.
    for first in AT-SPI libwayland; do
        if [ "$first" = libwayland ]; then
            runs=(env -u XDG_RUNTIME_DIR STILLO_CAPTURE=screencopy)
            says='^error: XDG_RUNTIME_DIR' route=screencopy
        else
            runs=(env -u NO_AT_BRIDGE DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bare-bus"
                  STILLO_CAPTURE=portal)
            says='AT-SPI: Error retrieving accessibility bus address' route=portal
        fi
        "${runs[@]}" timeout 20 "$PROG" >"$WORK/out.txt" 2>"$WORK/err.txt"
        rc=$?
        log "$first first: status $rc, stderr: $(cat "$WORK/err.txt")"
        check "$first first: ends with status 255 (got $rc)" [ "$rc" = 255 ]
        check "$first wrote first" grep -q "$says" "$WORK/err.txt"
        check "$first first: the last line gives the reason" \
            sh -c "tail -n 1 '$WORK/err.txt' | grep -q '^stillo: cannot copy the screen: $route: '"
        check "$first first: nothing on stdout" [ ! -s "$WORK/out.txt" ]
    done
    ;;
repeat50)
    start_display 1024 768 24
    dress_desktop
    ended=0
    shot "$WORK/before.xwd"
    for i in $(seq 50); do
        if launch; then
            settle_to "$WORK/before.xwd" 4 || log "run $i: $DIFF pixels differ"
            xdotool key F1
            wait_exit 5
            [ "$STATUS" = 255 ] && ended=$((ended + 1)) || log "run $i: status $STATUS"
        else
            # The next runs would each wait as long for a window.
            log "run $i: no window"
            no_window
            break
        fi
    done
    check "50 runs each end on the first F1 ($ended did)" [ "$ended" = 50 ]
    ;;

windows_dual|windows_dual_openbox)
    # A Windows program on two monitors, each the primary in turn
    # (tests/lib-xorg.sh).
    wm=${CASE#windows_dual}
    dual_windows_runs ${wm#_}
    ;;

# --- every frame watched -----------------------------------------------------
# A quiet desktop, the frame watcher from before the launch to the end, one
# full run with the about box and F1; the phases in tests/lib-watch.sh. The
# desktops: none, openbox, xfwm4 with its compositor, i3 with i3bar, openbox
# under picom or xcompmgr, fluxbox and icewm with their task bars (no clock).
watch_nowm|watch_openbox|watch_xfwm4|watch_i3|watch_openbox_picom|watch_openbox_xcompmgr|watch_fluxbox|watch_icewm)
    WATCH=always
    wm=${CASE#watch_}
    wm=${wm/_/+}
    [ "$wm" = nowm ] && wm=""
    start_display 1366 768 24 ${wm:+"$wm"}
    quiet_desktop
    full_run F1 F9
    ;;
watch_marco|watch_marco_compositor|watch_muffin|watch_gnome|watch_kwin)
    # The desktops people log into, their window managers alone
    # (tests/lib-desktops.sh).
    WATCH=always
    wm=${CASE#watch_}
    start_display 1366 768 24 "${wm/_/+}"
    quiet_desktop
    full_run F1 F9
    ;;
watch_i3_f9_then_f1)
    # The box activated with the pointer on it (clicked), dismissed with
    # Return; the picture must not move afterwards, nor under the caption.
    WATCH=always
    start_display 1366 768 24 i3
    quiet_desktop
    full_run F1 F9:activate
    ;;
watch_depth30)
    # 10 bits a channel: the picture must keep them all.
    WATCH=always
    start_display 1024 768 30
    quiet_desktop
    full_run F1 F9
    ;;
watch_dual_primary_no_output)
    # The primary monitor is the right one, but the screen's one output
    # belongs to the left: whichever monitor the window covers, the picture
    # there must be that monitor's, and the other stays live.
    WATCH=always EITHER_MONITOR=1
    start_display 2048 768 24
    split_monitors right_no_output
    quiet_desktop logo
    full_run F1 F9
    start_openbox
    split_monitors right_no_output
    full_run alt+F1 F9
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac

end_case
