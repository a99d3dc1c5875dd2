# shellcheck shell=bash
# Two monitors that Wine sees as Windows has them, sourced by tests/e2e.sh
# after tests/lib-x11.sh: Xvfb has one output, and Wine takes its monitors
# from the outputs (not from xrandr --setmonitor), so here an Xorg server
# with the dummy driver drives two outputs, placed with xrandr. The X
# server's primary output is Windows' primary monitor, with (0,0) at its
# corner; the other lies left or right of it.
#
# The server opens no device: the dummy driver needs no console, and the
# virtual terminal's number is given, so /dev/tty0 is not asked for one;
# no input devices (keys and clicks come through XTEST). It runs as well in
# a chroot with a bare /dev.

# The two monitors, side by side in the X screen: the 1920x1080 one at the
# left, the 1280x1024 one at the right, tops aligned.
DUAL_LEFT=1920x1080 DUAL_RIGHT=1280x1024

start_dual_display() { # [WINDOW_MANAGER]
    local fd_file=$WORK/display conf=$WORK/xorg.conf
    mkdir -p "$WORK/xorg.conf.d"
    cat > "$conf" <<'EOF'
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
    Option "BlankTime" "0"
    Option "StandbyTime" "0"
    Option "SuspendTime" "0"
    Option "OffTime" "0"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
EndSection
EOF
    : > "$fd_file"
    Xorg vt63 -sharevts -novtswitch -noreset -nolisten tcp -config "$conf" \
        -configdir "$WORK/xorg.conf.d" -logfile "$WORK/xorg.log" -displayfd 5 \
        5>"$fd_file" 2>"$WORK/xorg.err" &
    XVFB_PID=$!   # the X server, whichever it is: stop_display ends it
    for _ in $(seq 200); do [ -s "$fd_file" ] && break; sleep 0.05; done
    [ -s "$fd_file" ] || { fail "Xorg did not start"; tail -n 20 "$WORK/xorg.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$fd_file")"
    local lw=${DUAL_LEFT%x*} lh=${DUAL_LEFT#*x} rw=${DUAL_RIGHT%x*} rh=${DUAL_RIGHT#*x}
    # An output that is not connected lists no modes: it is given the
    # server's own.
    if ! xrandr --addmode DUMMY1 "$DUAL_RIGHT" ||
       ! xrandr --output DUMMY0 --mode "$DUAL_LEFT" --pos 0x0 \
                --output DUMMY1 --mode "$DUAL_RIGHT" --pos "${lw}x0"; then
        fail "xrandr could not set up two outputs"
        exit 1
    fi
    W=$((lw + rw)); H=$((lh > rh ? lh : rh))
    [ -n "${1:-}" ] && start_wm "$1"
    log "display $DISPLAY ${W}x${H}x24 on Xorg's dummy driver, two outputs, ${1:-no window manager}"
}

# Makes the left or the right monitor the primary one; sets the primary's
# geometry and OTHER.
dual_primary() { # left|right
    local lw=${DUAL_LEFT%x*} lh=${DUAL_LEFT#*x} rw=${DUAL_RIGHT%x*} rh=${DUAL_RIGHT#*x}
    case $1 in
    left)
        xrandr --output DUMMY0 --primary
        PX=0; PY=0; PW=$lw; PH=$lh; OTHER="${DUAL_RIGHT}+$lw+0"
        ;;
    right)
        xrandr --output DUMMY1 --primary
        PX=$lw; PY=0; PW=$rw; PH=$rh; OTHER="${DUAL_LEFT}+0+0"
        ;;
    esac
    log "primary $1: $(xrandr --listmonitors | tail -n +2 | tr -s ' ' | tr '\n' ';')"
}

# The two-monitor case for a Windows program: the large left monitor the
# primary, then the small right one, where E2E_PROGRAM_RIGHT runs if given.
# On each, the in-process tests (E2E_UNIT: a Windows test program and its
# arguments), then a full run, every frame of both monitors watched from
# the launch on, a terminal on the other monitor taking a typed command
# meanwhile; the other keys are left to the one-monitor cases.
dual_windows_runs() { # [WINDOW_MANAGER]
    WATCH=always OTHER_TERMINAL=1 KEYS_ELSEWHERE=1
    start_dual_display "$@"
    dual_primary left
    quiet_desktop
    local side
    for side in left right; do
        dual_primary "$side"
        activate_on_primary
        [ -n "${E2E_UNIT:-}" ] && check "the in-process tests pass with the primary on the $side" \
            in_process_tests $E2E_UNIT
        [ "$side" = right ] && PROG=${E2E_PROGRAM_RIGHT:-$PROG}
        log "the primary on the $side: $PROG"
        full_run F1 F9
    done
}

# The desktop's active window (quiet_desktop's terminal, else its xlogo)
# moves onto the primary: the prank takes the keyboard from it, and a
# window manager then draws it as inactive, which on the other monitor
# would show.
activate_on_primary() {
    local active
    active=$(find_window 5 --name '^terminal$') || active=$(find_window 5 --class xlogo) || return 0
    xdotool windowmove --sync "$active" $((PX + 60)) $((PY + 60))
    if wm_running; then
        timeout 5 xdotool windowactivate --sync "$active" 2>/dev/null || xdotool windowfocus "$active"
    else
        xdotool windowfocus "$active"
    fi
    park_pointer
    wait_still
}

# The terminal on the other monitor takes a typed command while the prank
# runs, once the person has clicked it; a click on the frozen picture then
# gives the prank the keyboard back.
type_on_other() { # TERMINAL_WINDOW
    [ -n "$1" ] || { fail "no terminal on the other monitor"; return; }
    rm -f "$WORK/typed"
    xdotool mousemove --window "$1" 30 30 click 1
    if wm_running; then xdotool windowactivate --sync "$1"; else xdotool windowfocus --sync "$1"; fi
    xdotool type --delay 5 "echo typed on the other monitor > $WORK/typed"
    xdotool key Return
    for _ in $(seq 50); do [ -s "$WORK/typed" ] && break; sleep 0.1; done
    check "a terminal on the other monitor takes a typed command" \
        grep -qx "typed on the other monitor" "$WORK/typed"
    xdotool mousemove $((PX + PW / 2)) $((PY + PH / 2)) click 1
    park_pointer
}

# Runs a Windows test program (GoogleTest) under the runner, with its
# arguments; its output is kept, and a test it skipped counts as failed:
# what is asked for must run.
in_process_tests() { # PROGRAM [ARGS...]
    local out=$KEEP/in-process-$((++IN_PROCESS_RUNS)).txt
    timeout 120 $RUNNER "$@" > "$out" 2>&1
    local rc=$?
    log "in-process tests: $(grep -E '^monitors ' "$out"); $(grep -cE '^\[       OK \]' "$out") passed, status $rc"
    grep -E '^\[  (FAILED|SKIPPED) +\] [A-Za-z]' "$out" | sed "s/^/[$CASE] /"
    [ "$rc" = 0 ] && ! grep -q '^\[  SKIPPED \]' "$out"
}
IN_PROCESS_RUNS=0
