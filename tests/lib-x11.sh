# shellcheck shell=bash
# The X side of the end-to-end harness, sourced by tests/e2e.sh: the run's
# bookkeeping, an Xvfb display, window managers, desktops, screenshots.
# Expects CASE to be set; sets KEEP, WORK and the display's geometry.

KEEP=${E2E_KEEP:-/tmp/stillo-e2e}/$CASE
WORK=$(mktemp -d)
mkdir -p "$KEEP"
rm -rf "${KEEP:?}"/*

FAILS=0
SCALE=${GDK_SCALE:-1}
XVFB_PID=""
WM_PIDS=()
APP_PID=""
DESKTOP_PIDS=()

cleanup() {
    [ -n "$APP_PID" ] && pkill -9 -P "$APP_PID" 2>/dev/null
    [ -n "${WATCH_PID:-}" ] && kill "$WATCH_PID" 2>/dev/null
    stop_display
    reap_jobs 5
    rm -rf "$WORK"
}
trap cleanup EXIT

# Ends the given processes: politely, then after 3 s for good (a window
# manager may hang on its way out).
stop_pids() { # PID...
    [ $# -gt 0 ] || return 0
    kill "$@" 2>/dev/null
    local p running
    for _ in $(seq 30); do
        running=0
        for p in "$@"; do
            case $(ps -o stat= -p "$p" 2>/dev/null) in ''|Z*) ;; *) running=1 ;; esac
        done
        [ "$running" = 0 ] && break
        sleep 0.1
    done
    for p in "$@"; do
        case $(ps -o stat= -p "$p" 2>/dev/null) in ''|Z*) ;; *) kill -9 "$p" 2>/dev/null ;; esac
    done
    wait "$@" 2>/dev/null
    return 0
}

# shellcheck source=tests/lib-check.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib-check.sh"
# shellcheck source=tests/lib-bus.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib-bus.sh"
# shellcheck source=tests/lib-desktops.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib-desktops.sh"

# --- the display -----------------------------------------------------------

start_display() { # W H DEPTH [WINDOW_MANAGER]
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
    [ -n "${4:-}" ] && start_wm "$4"
    log "display $DISPLAY ${1}x${2}x${3} ${4:-no window manager}"
}

# Stops the display and everything on it, for a case that needs another.
stop_display() {
    stop_pids "${DESKTOP_PIDS[@]}" "${WM_PIDS[@]}"
    stop_pids $XVFB_PID
    DESKTOP_PIDS=(); WM_PIDS=(); XVFB_PID=""
}

# --- window managers -------------------------------------------------------

# A window manager has announced itself (EWMH).
wm_running() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *window* ]]; }
# The running window manager's own name, as it announces it.
wm_name() {
    local check
    check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '{print $NF}')
    [ -n "$check" ] && xprop -id "$check" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^[^"]*"\(.*\)"$/\1/p'
}

# Waits until a window manager announces itself.
wait_for_wm() { # NAME
    for _ in $(seq 200); do
        wm_running && return 0
        sleep 0.05
    done
    fail "$1 did not start"
    cat "$WORK/$1.log"
    exit 1
}

start_openbox() {
    openbox >"$WORK/openbox.log" 2>&1 &
    WM_PIDS+=($!)
    wait_for_wm openbox
    sleep 0.5   # let it decorate the windows already there
}

# A private session bus with its own configuration directory, for desktops
# that keep their settings behind D-Bus (xfwm4 reads xfconf through it);
# sets BUS. Only the window manager gets it, not the program.
start_session_bus() {
    local out
    out=$(XDG_CONFIG_HOME=$WORK/config dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
        { fail "no D-Bus session"; exit 1; }
    BUS=$(echo "$out" | head -n1)
    DESKTOP_PIDS+=("$(echo "$out" | sed -n 2p)")
}

# The window managers and compositors of the cases. A compositor runs with
# openbox: openbox+picom, openbox+xcompmgr. The desktops' own in
# tests/lib-desktops.sh.
start_wm() { # openbox|xfwm4|i3|fluxbox|icewm|openbox+picom|openbox+xcompmgr|DESKTOP
    case $1 in
    openbox) start_openbox ;;
    marco|marco+compositor|muffin|gnome|kwin) start_desktop_wm "$1" ;;
    openbox+*)
        start_openbox
        start_compositor "${1#openbox+}"
        ;;
    xfwm4)
        # xfwm4 4.18 with its own compositor; settings from xfconf over D-Bus.
        start_session_bus
        mkdir -p "$WORK/home"
        HOME=$WORK/home DBUS_SESSION_BUS_ADDRESS=$BUS XDG_CONFIG_HOME=$WORK/config NO_AT_BRIDGE=1 \
            xfwm4 --compositor=on >"$WORK/xfwm4.log" 2>&1 &
        WM_PIDS+=($!)
        wait_for_wm xfwm4
        wait_for_compositor xfwm4
        ;;
    i3)
        # A minimal configuration with a bar whose status never changes.
        cat >"$WORK/i3.conf" <<'EOF'
# i3 config file (v4)
font pango:DejaVu Sans 9
bar {
    status_command echo "stillo e2e"; exec sleep 100000
}
EOF
        i3 --config "$WORK/i3.conf" >"$WORK/i3.log" 2>&1 &
        WM_PIDS+=($!)
        wait_for_wm i3
        find_window 30 --class i3bar >/dev/null || { fail "no i3bar"; cat "$WORK/i3.log"; exit 1; }
        sleep 0.5
        ;;
    fluxbox)
        # The toolbar without its clock. Fluxbox copies its defaults over
        # the -rc file when ~/.fluxbox is missing, so the home is made first.
        local rc=$WORK/home/.fluxbox
        mkdir -p "$rc"
        cat >"$rc/init" <<EOF
session.configVersion: 13
session.screen0.toolbar.tools: workspacename, iconbar
session.styleFile: /usr/share/fluxbox/styles/Emerge
session.menuFile: $rc/menu
session.keyFile: $rc/keys
session.appsFile: $rc/apps
EOF
        : >"$rc/menu"; : >"$rc/keys"; : >"$rc/apps"
        HOME=$WORK/home fluxbox -rc "$rc/init" >"$WORK/fluxbox.log" 2>&1 &
        WM_PIDS+=($!)
        wait_for_wm fluxbox
        sleep 0.5
        ;;
    icewm)
        # The task bar without clock, meters or mail check.
        mkdir -p "$WORK/icewm"
        cat >"$WORK/icewm/preferences" <<'EOF'
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowTray=0
ShowSettingsMenu=0
EOF
        mkdir -p "$WORK/home"
        HOME=$WORK/home ICEWM_PRIVCFG=$WORK/icewm icewm >"$WORK/icewm.log" 2>&1 &
        WM_PIDS+=($!)
        wait_for_wm icewm
        sleep 0.5
        ;;
    *) fail "unknown window manager $1"; exit 1 ;;
    esac
}

start_compositor() { # picom|xcompmgr
    case $1 in
    # picom's own defaults (no shadows or fading) and its XRender back end.
    picom)
        echo "# picom's defaults" > "$WORK/picom.conf"
        picom --backend xrender --config "$WORK/picom.conf" >"$WORK/picom.log" 2>&1 &
        ;;
    xcompmgr) xcompmgr >"$WORK/xcompmgr.log" 2>&1 & ;;
    *) fail "unknown compositor $1"; exit 1 ;;
    esac
    WM_PIDS+=($!)
    wait_for_compositor "$1"
}

# A compositor owns the _NET_WM_CM_S0 selection of screen 0.
wait_for_compositor() { # NAME
    local give_up
    give_up=$(echo "$(now) + 15" | bc)
    while [ "$(echo "$(now) < $give_up" | bc)" = 1 ]; do
        if [ "$(cm_owner)" != 0 ]; then sleep 0.3; return 0; fi
        sleep 0.1
    done
    fail "$1 did not start compositing"
    cat "$WORK/$1.log"
    exit 1
}

# The window that owns the compositing manager selection, 0 for none.
cm_owner() {
    python3 - <<'EOF' 2>/dev/null || echo 0
import ctypes, ctypes.util
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
print(x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) if d else 0)
EOF
}

# Two monitors side by side, each half of the screen; the primary on the
# given side. Xvfb has one output, and only a monitor that holds an output
# counts as active, so the primary takes it, except with "right_no_output",
# where the primary is the right one and the output stays with the left.
split_monitors() { # left|right|right_no_output
    local half=$((W / 2)) mm="$((W / 8))x$((H / 4))"
    local left="$half/${mm%x*}x$H/${mm#*x}+0+0" right="$half/${mm%x*}x$H/${mm#*x}+$half+0"
    case $1 in
    left)
        xrandr --setmonitor '*LEFT' "$left" screen >/dev/null
        xrandr --setmonitor RIGHT "$right" none >/dev/null
        PX=0; OTHER="${half}x$H+$half+0"
        ;;
    right)
        xrandr --setmonitor '*RIGHT' "$right" screen >/dev/null
        xrandr --setmonitor LEFT "$left" none >/dev/null
        PX=$half; OTHER="${half}x$H+0+0"
        ;;
    right_no_output)
        xrandr --setmonitor LEFT "$left" screen >/dev/null
        xrandr --setmonitor '*RIGHT' "$right" none >/dev/null
        PX=$half; OTHER="${half}x$H+0+0"
        ;;
    esac
    PW=$half
    log "monitors: $(xrandr --listmonitors | tail -n +2 | tr -s ' ' | tr '\n' ';')"
}

primary() { echo "${PW}x${PH}+${PX}+${PY}"; }

# --- desktops --------------------------------------------------------------

# A textured picture on the root window and two ordinary windows on it.
dress_desktop() {
    convert -size 256x256 -seed 11 plasma:fractal -blur 0x1 "$WORK/texture.png"
    display -window root "$WORK/texture.png"
    xlogo -geometry 220x180+40+50 &
    DESKTOP_PIDS+=($!)
    desktop_window $! xlogo --class xlogo >/dev/null || exit 1
    xmessage -geometry "+$((W / 2 + 40))+$((H / 3))" \
        "A window on the desktop: nothing here may move." &
    DESKTOP_PIDS+=($!)
    desktop_window $! xmessage --class xmessage >/dev/null || exit 1
    # Park the pointer on the bare desktop so no hover effect changes.
    park_pointer
    sleep 0.7
    wait_still
}

# A quiet desktop as people have one: a wallpaper set the way desktops set
# it (a root pixmap named by _XROOTPMAP_ID, which compositors paint), a
# logo, and a terminal with the keyboard, no clock, the pointer parked. The
# terminal is what gives a late start away: its text cursor turns hollow as
# it loses the keyboard, and a key that reaches it is echoed. With "logo"
# the logo is active instead and there is no terminal: where the window
# may cover either of two monitors, the terminal on the one left live
# rightly shows that it lost the keyboard.
quiet_desktop() { # [logo]
    convert -size 480x270 -seed 23 plasma:fractal -blur 0x2 "$WORK/wallpaper.png"
    feh --no-fehbg --bg-fill "$WORK/wallpaper.png" ||
        { fail "feh could not set the wallpaper"; exit 1; }
    xlogo -geometry 240x200+60+60 &
    DESKTOP_PIDS+=($!)
    local active
    active=$(desktop_window $! xlogo --class xlogo) || exit 1
    if [ "${1:-}" != logo ]; then
        xterm -geometry 60x8+$((PX + PW / 2 - 180))+$((PY + PH / 2 + 120)) -title terminal \
            -e sh -c 'printf "$ "; exec cat' &
        DESKTOP_PIDS+=($!)
        active=$(desktop_window $! xterm --class xterm) || exit 1
    fi
    # Without a window manager the keyboard follows the pointer unless a
    # window is given it.
    if wm_running; then
        timeout 5 xdotool windowactivate --sync "$active" 2>/dev/null || xdotool windowfocus "$active"
    elif [ "${1:-}" != logo ]; then
        xdotool windowfocus "$active"
    fi
    park_pointer
    sleep 0.7
    [ "${1:-}" = logo ] || wait_drawn "$active"
    wait_still
}

# A compositor on a busy machine may draw a new window a while later, and
# may stall longer than wait_still looks: GNOME Shell on a busy machine
# showed its top bar changed for the terminal but not the terminal for
# more than 0.3 s. Waits until the corner of the terminal's text area,
# away from its prompt, shows on screen in its white background.
wait_drawn() { # XTERM_WINDOW
    local x y
    read -r x y <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x + w - 4, y + h - 4}')"
    for _ in $(seq 100); do
        shot "$WORK/drawn.xwd" &&
            [ "$(convert "$WORK/drawn.xwd" -format "%[fx:p{$x,$y}.intensity]" info:)" = 1 ] && return 0
        sleep 0.1
    done
    fail "the terminal never showed on screen"
    exit 1
}

# A compositor on a busy machine may draw a new window a while later: the
# desktop is the one before the launch once two looks 0.3 s apart agree.
wait_still() {
    local still=false
    for _ in $(seq 30); do
        shot "$WORK/still-a.xwd" && sleep 0.3 && shot "$WORK/still-b.xwd" &&
            cmp -s "$WORK/still-a.xwd" "$WORK/still-b.xwd" && { still=true; break; }
    done
    $still || log "the desktop never held still for 0.3 s"
}

# The first visible window that xdotool finds, waiting up to the given
# seconds; false if there is none by then.
find_window() { # SECONDS XDOTOOL_SEARCH_ARGS...
    local end=$((SECONDS + $1)) found; shift
    while :; do
        found=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}

# A window of the desktop's, just started as PID: its id, or the case
# fails saying whether its program is still running (on stderr: the id is
# read from stdout). A busy machine
# starting several cases at once took more than 10 s to show an xlogo.
desktop_window() { # PID WHAT XDOTOOL_SEARCH_ARGS...
    local pid=$1 what=$2 found; shift 2
    found=$(find_window 30 "$@") && { echo "$found"; return 0; }
    if kill -0 "$pid" 2>/dev/null; then
        fail "no $what window after 30 s (the program is running)" >&2
    else
        fail "no $what window: the program ended" >&2
    fi
    exit 1
}

# The pointer rests in a corner of the primary monitor: without a window
# manager the keyboard follows it, and there it hovers over nothing.
park_pointer() { xdotool mousemove $((PX + PW - 3)) $((PY + PH - 3)); }

# --- screenshots -----------------------------------------------------------

# xwd reads each window of another visual by itself, and one that went away
# between its look and its read fails it (BadMatch, BadDrawable): then the
# screen is read again.
shot() { # FILE
    local try
    for try in 1 2 3 4 5; do
        xwd -root -silent > "$1" 2>"$WORK/xwd.err" && return 0
        grep -qE 'BadMatch|BadDrawable|BadWindow' "$WORK/xwd.err" || break
        log "screenshot $try failed, a window went away: $(grep -m1 -o 'Bad[A-Za-z]*' "$WORK/xwd.err")"
    done
    cat "$WORK/xwd.err" >&2
    return 1
}

# Number of pixels that differ between two screenshots, in a region
# (WxH+X+Y) or over the primary monitor. Two root screenshots of the same
# pixels are the same file, and cmp costs a twentieth of compare: the
# waiting loops stay tight and leave the CPU to the cases beside them.
differing() { # A B [REGION]
    local region=${3:-$(primary)}
    if cmp -s "$1" "$2"; then echo 0; return; fi
    compare -metric AE "$1[$region]" "$2[$region]" null: 2>&1 | awk '{ printf "%d", $1 }'
}

# Kept as PNG compressed the fast way: a screen of two monitors takes a
# fifth of the time (0.2 s of CPU for 3200x1080, the file 40 % larger).
FAST_PNG=(-define png:compression-level=1)
keep() { convert "$1" "${FAST_PNG[@]}" "$KEEP/$2.png"; }

# xwininfo on a window. Given no window it would wait for a click on one,
# until CTest's timeout: an empty id is refused.
window_info() { # WINDOW [XWININFO_ARGS...]
    [ -n "$1" ] || { echo "[$CASE] xwininfo asked about no window" >&2; return 1; }
    xwininfo -id "$@"
}

# The window that holds WINDOW among the root's children: its window
# manager's frame, or itself without one. Prints it in decimal.
toplevel_of() { # WINDOW
    local w=$1 line
    while line=$(window_info "$w" -children 2>/dev/null | grep 'Parent window id:'); do
        case $line in *"(the root window)"*) break ;; esac
        w=$(echo "$line" | awk '{print $4}')
    done
    printf '%d\n' "$w"
}

# A window's rectangle on the screen with its X border, as WxH+X+Y
# (xwininfo places a window by its border's corner).
geometry_of() { # WINDOW
    window_info "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} /Border width:/{b=$3}
        END{printf "%dx%d+%d+%d\n", w + 2 * b, h + 2 * b, x, y}'
}
