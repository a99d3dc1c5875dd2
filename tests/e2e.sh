#!/usr/bin/env bash
# End-to-end checks of the prank on a real X server, the way a person sees
# it: Xvfb, an optional window manager, xdotool for input, xwd screenshots
# compared pixel by pixel with ImageMagick.
#
# Usage: e2e.sh CASE PROGRAM
# Screenshots of the last run stay in $E2E_KEEP (default /tmp/stillo-e2e).
# E2E_RUNNER names a command that runs PROGRAM (tests/wine-run.sh for the
# Windows build); under Wine the caption shows once the one-second wait is
# over, so only its order before the end is checked, not its timing.
# E2E_NO_CAPTION (a reason) skips looking for the caption.
set -uo pipefail

CASE=$1
PROG=$2
RUNNER=${E2E_RUNNER:-}
KEEP=${E2E_KEEP:-/tmp/stillo-e2e}/$CASE
WORK=$(mktemp -d)
mkdir -p "$KEEP"
rm -f "$KEEP"/*.png

FAILS=0
SCALE=${GDK_SCALE:-1}
XVFB_PID=""
WM_PID=""
APP_PID=""
DESKTOP_PIDS=()

cleanup() {
    [ -n "$APP_PID" ] && pkill -9 -P "$APP_PID" 2>/dev/null
    for p in "${DESKTOP_PIDS[@]}" $WM_PID $XVFB_PID; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

log()  { echo "[$CASE] $*"; }
fail() { echo "[$CASE] FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then log "ok: $what"; else fail "$what"; fi
}
# Arithmetic condition, for checks on several numbers at once.
is() { (( $1 )); }
now() { date +%s.%N; }

# --- the display -----------------------------------------------------------

start_display() { # W H DEPTH [openbox]
    W=$1; H=$2
    PX=0; PY=0; PW=$1; PH=$2   # the primary monitor
    OTHER=""                   # the other monitor, as WxH+X+Y
    local fd_file="$WORK/display"
    : > "$fd_file"
    # -noreset: the server keeps its monitors and root picture between clients.
    # shellcheck disable=SC2086
    Xvfb -displayfd 5 -screen 0 "${1}x${2}x${3}" -nolisten tcp -noreset \
        ${XVFB_EXTRA:-} 5>"$fd_file" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do [ -s "$fd_file" ] && break; sleep 0.05; done
    [ -s "$fd_file" ] || { fail "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$fd_file")"
    [ "${4:-}" = openbox ] && start_openbox
    log "display $DISPLAY ${1}x${2}x${3} ${4:-no window manager}"
}

start_openbox() {
        openbox >"$WORK/openbox.log" 2>&1 &
        WM_PID=$!
        for _ in $(seq 100); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
            sleep 0.05
        done
        sleep 0.5   # let it decorate the windows already there
}

# Two monitors side by side, each half of the screen; the primary on the
# given side. Xvfb has one output, and only a monitor that holds an output
# counts as active, so the primary takes it.
split_monitors() { # left|right
    local half=$((W / 2)) mm="$((W / 8))x$((H / 4))"
    if [ "$1" = left ]; then
        xrandr --setmonitor '*LEFT' "$half/${mm%x*}x$H/${mm#*x}+0+0" screen >/dev/null
        xrandr --setmonitor RIGHT "$half/${mm%x*}x$H/${mm#*x}+$half+0" none >/dev/null
        PX=0; OTHER="${half}x$H+$half+0"
    else
        xrandr --setmonitor '*RIGHT' "$half/${mm%x*}x$H/${mm#*x}+$half+0" screen >/dev/null
        xrandr --setmonitor LEFT "$half/${mm%x*}x$H/${mm#*x}+0+0" none >/dev/null
        PX=$half; OTHER="${half}x$H+0+0"
    fi
    PW=$half
    log "monitors: $(xrandr --listmonitors | tail -n +2 | tr -s ' ' | tr '\n' ';')"
}

primary() { echo "${PW}x${PH}+${PX}+${PY}"; }

# A textured picture on the root window and two ordinary windows on it.
dress_desktop() {
    convert -size 256x256 -seed 11 plasma:fractal -blur 0x1 "$WORK/texture.png"
    display -window root "$WORK/texture.png"
    xlogo -geometry 220x180+40+50 &
    DESKTOP_PIDS+=($!)
    xmessage -geometry "+$((W / 2 + 40))+$((H / 3))" \
        "A window on the desktop: nothing here may move." &
    DESKTOP_PIDS+=($!)
    xdotool search --sync --onlyvisible --class xlogo >/dev/null
    xdotool search --sync --onlyvisible --class xmessage >/dev/null
    # Park the pointer on the bare desktop so no hover effect changes.
    park_pointer
    sleep 0.7
}

shot() { xwd -root -silent > "$1"; }

# The pointer rests in a corner of the primary monitor: without a window
# manager the keyboard follows it, and there it hovers over nothing.
park_pointer() { xdotool mousemove $((PX + PW - 3)) $((PY + PH - 3)); }

# Number of pixels that differ between two screenshots, in a region
# (WxH+X+Y) or over the primary monitor.
differing() { # A B [REGION]
    local region=${3:-$(primary)}
    compare -metric AE "$1[$region]" "$2[$region]" null: 2>&1 | awk '{ printf "%d", $1 }'
}

keep() { convert "$1" "$KEEP/$2.png"; }

# --- the program -----------------------------------------------------------

launch() { # ARGS...
    rm -f "$WORK/end" "$WORK/rc"
    # The subshell notes when and how the program ended, however busy the
    # checks are at that moment.
    # shellcheck disable=SC2086
    ( $RUNNER "$PROG" "$@" >"$WORK/out.txt" 2>&1; rc=$?; now > "$WORK/end"; echo "$rc" > "$WORK/rc" ) &
    APP_PID=$!
    T_LAUNCH=$(now)
    PRANK=""
    for _ in $(seq 600); do
        PRANK=$(xdotool search --onlyvisible --name '^Stillo$' 2>/dev/null | head -n1)
        [ -n "$PRANK" ] && break
        alive || break
        sleep 0.05
    done
    [ -n "$PRANK" ]
}

alive() { [ -n "$APP_PID" ] && [ ! -e "$WORK/rc" ]; }

# Waits for the program to end; sets STATUS and T_EXIT.
wait_exit() { # TIMEOUT_SECONDS
    for _ in $(seq $(( $1 * 20 ))); do
        alive || break
        sleep 0.05
    done
    if alive; then
        STATUS=timeout
        pkill -9 -P "$APP_PID"
        T_EXIT=$(now)
    else
        STATUS=$(cat "$WORK/rc")
        T_EXIT=$(cat "$WORK/end")
    fi
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
}

# Screenshots until the screen equals BEFORE again (painting takes a moment);
# leaves the last count in DIFF.
settle_to() { # BEFORE TIMEOUT_SECONDS
    local end
    end=$(echo "$(now) + $2" | bc)
    while :; do
        shot "$WORK/now.xwd"
        DIFF=$(differing "$1" "$WORK/now.xwd")
        [ "$DIFF" = 0 ] && return 0
        [ "$(echo "$(now) > $end" | bc)" = 1 ] && return 1
        sleep 0.1
    done
}

# --- checks ----------------------------------------------------------------

# The frozen picture equals the desktop, and the window covers the display.
check_frozen() { # BEFORE NAME
    settle_to "$1" 4
    keep "$WORK/now.xwd" "$2"
    check "frozen image identical to the desktop ($DIFF differing pixels)" [ "$DIFF" = 0 ]
    local name geometry
    name=$(xdotool getwindowname "$PRANK")
    check "window title is exactly 'Stillo' (got '$name')" [ "$name" = Stillo ]
    geometry=$(xwininfo -id "$PRANK" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
    read -r gx gy gw gh <<<"$geometry"
    check "window covers the primary monitor $(primary) (got ${gw}x${gh}+$gx+$gy)" \
        is "gx <= PX && gy <= PY && gx + gw >= PX + PW && gy + gh >= PY + PH"
    if [ -n "$OTHER" ]; then
        check "window stays off the other monitor" is "gx >= PX - 1 && gx + gw <= PX + PW + 1"
        check_other_monitor_live "$1"
    fi
}

# A window opened on the other monitor while the prank runs is seen there.
check_other_monitor_live() { # BEFORE
    local ox oy
    read -r ox oy <<<"$(echo "$OTHER" | awk -F'[x+]' '{print $3 + 40, $4 + 40}')"
    xmessage -geometry "+$ox+$oy" "The other monitor is live." &
    local live=$!
    xdotool search --sync --onlyvisible --class xmessage >/dev/null
    sleep 0.5
    shot "$WORK/live.xwd"
    keep "$WORK/live.xwd" other-monitor-live
    local changed
    changed=$(differing "$1" "$WORK/live.xwd" "$OTHER")
    check "a new window shows on the other monitor ($changed pixels there changed)" is "changed > 1000"
    check "the primary monitor keeps the frozen picture ($(differing "$1" "$WORK/live.xwd") differing)" \
        [ "$(differing "$1" "$WORK/live.xwd")" = 0 ]
    kill "$live"
    wait "$live" 2>/dev/null
    settle_to "$1" 3
}

# Every other key and every click changes nothing and ends nothing.
check_swallowed() { # BEFORE
    xdotool key a z Q 0 5 9 space Return Tab BackSpace Escape Escape \
        F2 F3 F4 F5 F6 F7 F8 F11 F12 shift+a ctrl+c ctrl+q alt+x
    xdotool mousemove $((PX + PW / 2)) $((PY + PH / 2)) click 1 click 3 click 2 click --repeat 2 1
    park_pointer
    sleep 0.5
    check "program still runs after other keys, Escape and clicks" alive
    settle_to "$1" 2
    check "other keys and clicks change no pixel ($DIFF differing)" [ "$DIFF" = 0 ]
}

# F9 (with the given key chord) opens one modal box; the commands do not
# reach the prank while it is open; dismissing it restores the picture.
check_about() { # BEFORE CHORD
    xdotool key "$2"
    local box=""
    for _ in $(seq 100); do
        box=$(xdotool search --onlyvisible --name '^Stillo!$' 2>/dev/null | head -n1)
        [ -n "$box" ] && break
        sleep 0.05
    done
    check "$2 opens a box titled 'Stillo!'" [ -n "$box" ]
    [ -n "$box" ] || return
    sleep 0.7
    # What the box itself drew: the message text and button, not one colour.
    xwd -id "$box" -silent > "$WORK/box.xwd"
    keep "$WORK/box.xwd" "about-box"
    local colours
    colours=$(convert "$WORK/box.xwd" -format '%k' info:)
    check "the box shows its text ($colours colours)" [ "$colours" -gt 8 ]
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key F9 F1
    sleep 1.5
    local boxes
    boxes=$(xdotool search --onlyvisible --name '^Stillo!$' 2>/dev/null | wc -l)
    check "F9 and F1 do not reach the prank while the box is open" \
        is "boxes == 1 && $(alive && echo 1 || echo 0)"
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key Return
    for _ in $(seq 60); do
        xdotool search --onlyvisible --name '^Stillo!$' >/dev/null 2>&1 || break
        sleep 0.05
    done
    park_pointer
    check "Return dismisses the box and the prank goes on" alive
    settle_to "$1" 3
    check "after the box the picture is the desktop again ($DIFF differing)" [ "$DIFF" = 0 ]
}

# F1 (with the given chord): the blue caption appears centred, then the
# program ends with status 255 a second later. Sets INK to "width height".
check_f1() { # BEFORE CHORD
    local t_key t_caption="" box="" cx cy
    xdotool key "$2"
    t_key=$(now)
    # The caption time is when the first screenshot showing it began.
    local give_up
    give_up=$(echo "$(now) + 15" | bc)
    while alive && [ "$(echo "$(now) < $give_up" | bc)" = 1 ]; do
        local t_shot
        t_shot=$(now)
        shot "$WORK/f1.xwd"
        if [ "$(differing "$1" "$WORK/f1.xwd")" != 0 ]; then
            t_caption=$t_shot
            break
        fi
    done
    wait_exit 10
    check "$2 ends the program with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    if [ -n "${E2E_NO_CAPTION:-}" ]; then
        log "caption not looked for here (${E2E_NO_CAPTION})"
        return
    fi
    check "the caption was seen before the end" [ -n "$t_caption" ]
    [ -n "$t_caption" ] || return
    keep "$WORK/f1.xwd" "caption"
    log "caption $(echo "$t_caption - $t_key" | bc) s after the key, end $(echo "$T_EXIT - $t_caption" | bc) s after the caption"
    if [ -z "$RUNNER" ]; then
        check "the caption shows within 0.8 s of the key" \
            [ "$(echo "$t_caption - $t_key < 0.8" | bc)" = 1 ]
        check "the program ends about one second after the caption" \
            [ "$(echo "d = $T_EXIT - $t_caption; d > 0.6 && d < 2.5" | bc)" = 1 ]
    else
        check "the caption shows at least one second after the key" \
            [ "$(echo "$T_EXIT - $t_key >= 1" | bc)" = 1 ]
    fi

    # Where the screen changed, and what it changed to.
    box=$(convert "$1" "$WORK/f1.xwd" -compose difference -composite \
        -colorspace gray -threshold 0 -format '%@' info:)
    if [ -n "$OTHER" ]; then
        local outside
        outside=$(differing "$1" "$WORK/f1.xwd" "$OTHER")
        check "nothing changed on the other monitor ($outside differing)" [ "$outside" = 0 ]
    fi
    read -r bw bh bx by <<<"$(echo "$box" | tr 'x+' '  ')"
    convert "$WORK/f1.xwd" -crop "$box" +repage "$WORK/caption.png"
    convert "$WORK/caption.png" -scale 400% "$KEEP/caption-zoom.png"
    local blue black_new
    blue=$(convert "$WORK/caption.png" -alpha off -fill black +opaque 'rgb(0,0,255)' \
        -fill white -opaque 'rgb(0,0,255)' -format '%[fx:round(mean*w*h)]' info:)
    black_new=$(convert "$WORK/caption.png" \( "$1" -crop "$box" +repage \) -alpha off \
        -fx '(u.r+u.g+u.b==0 && v.r+v.g+v.b>0) ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:)
    log "changed area ${bw}x${bh}+${bx}+${by}, $blue pure blue pixels, $black_new new black pixels"
    check "only the caption area changed (${bw}x${bh})" is "bw < 220 * SCALE && bh < 60 * SCALE"
    check "the caption is drawn in pure blue ($blue pixels)" [ "$blue" -gt 60 ]
    check "no black box behind the caption" [ "$black_new" = 0 ]
    cx=$((2 * bx + bw)); cy=$((2 * by + bh))   # twice the centre
    # Ink and text extent differ a little: "Stillo!" has no descender.
    local mx=$((2 * PX + PW)) my=$((2 * PY + PH))
    check "caption centred horizontally on the primary monitor (2x centre $cx vs $mx)" \
        is "cx - mx >= -6 && cx - mx <= 6"
    check "caption centred vertically on the primary monitor (2x centre $cy vs $my)" \
        is "cy - my >= -6 * SCALE - 4 && cy - my <= 6"
    INK="$bw $bh"
}

# One complete run: start, frozen picture, keys, about box, F1.
full_run() { # F1_CHORD F9_CHORD...
    local f1=$1; shift
    shot "$WORK/before.xwd"
    keep "$WORK/before.xwd" before
    check "the program opens its window" launch
    [ -n "$PRANK" ] || return
    check_frozen "$WORK/before.xwd" during
    check_swallowed "$WORK/before.xwd"
    for chord in "$@"; do check_about "$WORK/before.xwd" "$chord"; done
    check_f1 "$WORK/before.xwd" "$f1"
    check "the program printed nothing" [ ! -s "$WORK/out.txt" ]
}

# A close request from the window manager ends the run like F1 does.
wm_close_run() {
    shot "$WORK/before.xwd"
    check "the program opens its window" launch
    [ -n "$PRANK" ] || return
    settle_to "$WORK/before.xwd" 4
    xdotool key alt+F4
    wait_exit 5
    check "a window manager close ends it with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
}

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
        check "the program opens its window at width $width" launch
        settle_to "$WORK/before.xwd" 4
        check_f1 "$WORK/before.xwd" ctrl+F1
        ink[$width]=${INK:-"0 0"}
        for p in "${DESKTOP_PIDS[@]}" $XVFB_PID; do kill "$p" 2>/dev/null; done
        wait 2>/dev/null
        DESKTOP_PIDS=(); XVFB_PID=""
    done
    log "caption ink: ${ink[1299]} px at 1299 wide, ${ink[1300]} px at 1300 wide"
    read -r w20 h20 <<<"${ink[1299]}"
    read -r w24 h24 <<<"${ink[1300]}"
    check "24 pt caption is 1.1 to 1.3 times the 20 pt one in width and height" \
        [ "$(echo "a = $w24 / $w20; b = $h24 / $h20; a >= 1.1 && a <= 1.3 && b >= 1.1 && b <= 1.3" | bc -l)" = 1 ]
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
display_8k)
    start_display 7680 4320 24
    dress_desktop
    shot "$WORK/before.xwd"
    check "the program opens its window" launch
    check_frozen "$WORK/before.xwd" during
    check_f1 "$WORK/before.xwd" F1
    ;;
command_line)
    start_display 1024 768 24
    dress_desktop
    for args in "--help" "-h" "--verbose" "--bogus value" "-x -- extra words"; do
        log "arguments: $args"
        shot "$WORK/before.xwd"
        # shellcheck disable=SC2086
        check "opens its window with '$args'" launch $args
        [ -n "$PRANK" ] || continue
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
    check "no crash or hang (status $rc)" is "rc < 124 || rc == 255"
    check "ends within 2 s" [ "$(echo "$took < 2" | bc)" = 1 ]
    check "reports the toolkit's display error" grep -q "Unable to initialize" "$WORK/out.txt"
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
            log "run $i: no window"
            wait_exit 1
        fi
    done
    check "50 runs each end on the first F1 ($ended did)" [ "$ended" = 50 ]
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac

if [ "$FAILS" -gt 0 ]; then
    log "$FAILS check(s) failed; screenshots in $KEEP"
    exit 1
fi
log "all checks passed; screenshots in $KEEP"
