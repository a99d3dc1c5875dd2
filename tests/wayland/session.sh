# shellcheck shell=bash
# A headless sway session for end-to-end tests on Wayland: sourced, not run.
#
#   . tests/wayland/session.sh
#   session_start 1366x768            one output
#   session_start 1366x768,1024x768   two outputs side by side, left to right
#   session_start 1920x1080@1.5       an output at 150 % (1280x720 logical)
#   SESSION_PORTAL=1 session_start …  with the xdg Screenshot portal on D-Bus
#   dress_desktop                     a window through XWayland, one native
#   as_user CMD…                      runs CMD in the session as its user
#   shot OUTPUT FILE                  grim screenshot of one output (PPM)
#   keys CHORD…                       a, Return, F9, shift+F9 (vinput.py)
#   click X Y [BUTTON…]               layout coordinates, left/right/middle
#   sway_tree, view_json NAME         the compositor's tree, one view of it
#   view_count NAME                   how many views carry that title
#   session_stop                      (the caller traps EXIT with it)
#   $SESSION_DIR/bin                  vinput.py, viewwait.py, portal_shot.py,
#                                     and user_copy's copies, for as_user
#
# sway will not run as root: as root the session runs as SESSION_USER
# (nobody) through setpriv; as anyone else, as that user. Its runtime
# directory (0700), home, D-Bus session bus and copies of the helpers live
# in one temporary directory that the user owns. Processes that D-Bus starts
# leave sway's process tree; they are found again by that runtime directory
# in their environment.

SESSION_USER=${SESSION_USER:-nobody}
SESSION_GROUP=${SESSION_GROUP:-nogroup}
WAYLAND_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CASE=${CASE:-session}
FAILS=${FAILS:-0}
SESSION_DIR=""
SESSION_PIDS=()
OUTPUTS=()            # output names, left to right
declare -A GEOM       # output name -> WxH+X+Y in layout (logical) pixels
declare -A PIXELS     # output name -> WxH in device pixels
LAYOUT=""             # WxH of the layout box

# shellcheck source=../lib-check.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib-check.sh"
# shellcheck source=../lib-bus.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib-bus.sh"
since() { echo "$(now) - $1" | bc; }   # seconds since a time from now()

# --- running as the session's user ------------------------------------------

as_user() { # CMD...
    local env=(HOME="$SESSION_DIR/home" XDG_RUNTIME_DIR="$SESSION_DIR/run"
               PATH=/usr/bin:/bin LANG=C.UTF-8 USER="$SESSION_USER"
               DBUS_SESSION_BUS_ADDRESS="unix:path=$SESSION_DIR/run/bus"
               XDG_CURRENT_DESKTOP=${SESSION_DESKTOP:-sway} XDG_SESSION_TYPE=wayland
               ${DBUS_SYSTEM_BUS_ADDRESS:+DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SYSTEM_BUS_ADDRESS}
               ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY=$WAYLAND_DISPLAY}
               ${SWAYSOCK:+SWAYSOCK=$SWAYSOCK} ${DISPLAY:+DISPLAY=$DISPLAY})
    # In the user's home: the folder the tests run in may be closed to it
    # (a checkout in root's home), and a terminal that cannot enter its
    # folder runs nothing.
    if [ "$EUID" = 0 ]; then
        setpriv --reuid="$SESSION_USER" --regid="$SESSION_GROUP" --init-groups \
            env -i -C "$SESSION_DIR/home" "${env[@]}" "$@"
    else
        env -i -C "$SESSION_DIR/home" "${env[@]}" "$@"
    fi
}

# A copy of a program that the session's user can run (the work tree or a
# build directory may be closed to it). Prints the path to run.
user_copy() { # PATH
    if as_user test -x "$1" 2>/dev/null; then echo "$1"; return; fi
    install -m 0755 "$1" "$SESSION_DIR/bin/$(basename "$1")"
    echo "$SESSION_DIR/bin/$(basename "$1")"
}

# --- starting and stopping --------------------------------------------------

# D-Bus session services: all of the system's, or all but the portals.
service_dir() {
    local dir=$SESSION_DIR/dbus-services f
    mkdir -p "$dir"
    for f in /usr/share/dbus-1/services/*.service; do
        case "$(basename "$f")" in
        org.freedesktop.portal.*|org.freedesktop.impl.portal.*)
            [ "${SESSION_PORTAL:-0}" = 1 ] || continue ;;
        esac
        ln -s "$f" "$dir/"
    done
    bus_config session "$SESSION_DIR/run/bus" "$dir" > "$SESSION_DIR/dbus.conf"
}

# A textured picture the size of an output, different on each.
wallpaper() { # WxH SEED FILE
    local w=${1%x*} h=${1#*x}
    convert -size "$((w / 4))x$((h / 4))" -seed "$2" plasma:fractal -blur 0x1 \
        -resize "${w}x${h}!" "$3"
}

# The session's folder: runtime directory (0700), home, and copies of the
# given helpers, which run as the session's user, who may not reach the
# work tree. The session is stopped on exit.
session_dir() { # NAME HELPER...
    SESSION_DIR=$(mktemp -d "/tmp/$1.XXXXXX")
    shift
    mkdir -p "$SESSION_DIR"/{run,home,bin}
    local h
    for h in "$@"; do install -m 0755 "$WAYLAND_TESTS/$h" "$SESSION_DIR/bin/"; done
    chmod 0700 "$SESSION_DIR/run"
    chmod 0755 "$SESSION_DIR"
    trap session_stop EXIT
}

# A D-Bus daemon as the session's user, once its socket is there.
start_bus() { # CONFIG SOCKET LOG
    as_user dbus-daemon --config-file="$1" --nofork --nopidfile >"$3" 2>&1 &
    SESSION_PIDS+=($!)
    for _ in $(seq 100); do [ -S "$2" ] && break; sleep 0.02; done
}

# PipeWire, which the portals use, once its socket is there.
start_pipewire() {
    as_user pipewire >"$SESSION_DIR/pipewire.log" 2>&1 &
    SESSION_PIDS+=($!)
    for _ in $(seq 100); do [ -S "$SESSION_DIR/run/pipewire-0" ] && break; sleep 0.02; done
}

# WxH device pixels at SCALE in whole logical pixels, as wlroots counts.
logical_size() { # WxH SCALE
    awk -v s="$2" -v w="${1%x*}" -v h="${1#*x}" 'BEGIN { printf "%dx%d", w / s, h / s }'
}

# PipeWire and the Screenshot portal, running. A desktop's session has its
# portal running by the time a person starts anything; started cold on a
# busy machine it takes longer than a program waits for its reply.
start_portal() {
    start_pipewire
    as_user timeout 60 gdbus call --session --dest org.freedesktop.portal.Desktop \
        --object-path /org/freedesktop/portal/desktop \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version \
        >/dev/null || log "the Screenshot portal did not start"
}

session_start() { # SIZE[,SIZE]  (WxH, or WxH@SCALE for a scaled output)
    session_dir stillo-wayland vinput.py viewwait.py portal_shot.py
    local t0 sizes i=0 x=0 mode size scale lw lh cfg=$SESSION_DIR/sway.config
    IFS=, read -ra sizes <<<"$1"
    OUTPUTS=(); GEOM=(); PIXELS=()
    : > "$cfg"
    for mode in "${sizes[@]}"; do
        i=$((i + 1))
        size=${mode%@*}; scale=1
        [[ $mode == *@* ]] && scale=${mode#*@}
        read -r lw lh <<<"$(logical_size "$size" "$scale" | tr x ' ')"
        wallpaper "$size" "$((10 + i))" "$SESSION_DIR/wall-$i.png"
        echo "output HEADLESS-$i mode $size scale $scale position $x 0 bg $SESSION_DIR/wall-$i.png fill" >> "$cfg"
        OUTPUTS+=("HEADLESS-$i")
        GEOM[HEADLESS-$i]="${lw}x${lh}+$x+0"
        PIXELS[HEADLESS-$i]=$size
        x=$((x + lw))
    done
    LAYOUT="${x}x$(for o in "${OUTPUTS[@]}"; do g=${GEOM[$o]%%+*}; echo "${g#*x}"; done | sort -n | tail -n1)"
    cat >> "$cfg" <<EOF
# Nothing but the tests moves the pointer or the focus.
focus_follows_mouse no
mouse_warping none
xwayland enable
for_window [class="XLogo"] floating enable, resize set 260 200, move position 60 60
for_window [app_id="foot"] floating enable, resize set 560 120, move position 380 300
exec sh -c 'env > $SESSION_DIR/sway.env.new && mv $SESSION_DIR/sway.env.new $SESSION_DIR/sway.env'
EOF
    service_dir
    chown -R "$SESSION_USER:$SESSION_GROUP" "$SESSION_DIR" 2>/dev/null
    unset WAYLAND_DISPLAY SWAYSOCK DISPLAY

    t0=$(now)
    start_bus "$SESSION_DIR/dbus.conf" "$SESSION_DIR/run/bus" "$SESSION_DIR/dbus.log"

    as_user env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_HEADLESS_OUTPUTS=${#OUTPUTS[@]} sway -c "$cfg" >"$SESSION_DIR/sway.log" 2>&1 &
    SESSION_PIDS+=($!)
    for _ in $(seq 300); do [ -s "$SESSION_DIR/sway.env" ] && break; sleep 0.02; done
    if [ ! -s "$SESSION_DIR/sway.env" ]; then
        fail "sway did not start"; tail -n 20 "$SESSION_DIR/sway.log"; exit 1
    fi
    WAYLAND_DISPLAY=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$SESSION_DIR/sway.env")
    SWAYSOCK=$(sed -n 's/^SWAYSOCK=//p' "$SESSION_DIR/sway.env")
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$SESSION_DIR/sway.env")
    SESSION_START_S=$(since "$t0")
    # What D-Bus starts (portals) must find the display too.
    as_user dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY \
        XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME
    [ "${SESSION_PORTAL:-0}" = 1 ] && start_portal
    # Every window event, one JSON object a line, for what happened when.
    as_user swaymsg -r -m -t subscribe '["window"]' >"$SESSION_DIR/window-events" 2>/dev/null &
    SESSION_PIDS+=($!)
    log "sway on $WAYLAND_DISPLAY (XWayland $DISPLAY) in ${SESSION_START_S} s:" \
        "$(for o in "${OUTPUTS[@]}"; do printf '%s %s (%s px)  ' "$o" "${GEOM[$o]}" "${PIXELS[$o]}"; done)"
}

session_stop() {
    [ -n "$SESSION_DIR" ] || return 0
    local p pid
    for p in "${SESSION_PIDS[@]}"; do kill "$p" 2>/dev/null; done
    # Whatever else runs in this session: clients, what D-Bus started.
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        grep -qzxF "XDG_RUNTIME_DIR=$SESSION_DIR/run" "$p/environ" 2>/dev/null \
            && kill "$pid" 2>/dev/null
    done
    reap_jobs 5
    if [ -n "${SESSION_KEEP_LOGS:-}" ]; then
        cp "$SESSION_DIR"/*.log "$SESSION_DIR/window-events" "$SESSION_KEEP_LOGS/" 2>/dev/null
    fi
    rm -rf "$SESSION_DIR"
    SESSION_DIR=""; SESSION_PIDS=()
}

# A window of the person's: a terminal titled TITLE; the keys that reach it
# go to FILE, byte for byte.
witness_window() { # TITLE FILE
    as_user foot -T "$1" -e sh -c "stty raw -echo; exec cat > '$2'" >/dev/null 2>&1 &
}

# Two quiet windows: xlogo through XWayland and a foot terminal, floating at
# fixed places on the first output, the terminal focused whichever maps
# last, then a moment for them to draw.
dress_desktop() {
    as_user xlogo >/dev/null 2>&1 &
    as_user foot -e sh -c 'echo "A window on the desktop: nothing here may move."; exec sleep 86400' \
        >/dev/null 2>&1 &
    for _ in $(seq 100); do
        [ "$(sway_tree | jq '[.. | objects | select(.pid? > 0 and .visible)] | length')" -ge 2 ] && break
        sleep 0.05
    done
    sway_msg '[app_id="foot"] focus' >/dev/null
    sleep 0.7
}

# --- looking and typing -----------------------------------------------------

sway_msg() { as_user swaymsg "$@"; }
sway_tree() { as_user swaymsg -r -t get_tree; }

# The view whose title is exactly NAME, as JSON (empty when none).
view_json() { # NAME
    sway_tree | jq -c --arg n "$1" \
        '[.. | objects | select(.name? == $n and (.type == "con" or .type == "floating_con"))] | first // empty'
}

view_count() { # NAME
    sway_tree | jq --arg n "$1" '[.. | objects | select(.name? == $n)] | length'
}

# The output a view is on, by the tree.
view_output() { # NAME
    sway_tree | jq -r --arg n "$1" \
        '.nodes[] | select(.type == "output") | select([.. | objects | select(.name? == $n)] | length > 0) | .name'
}

focused_output() { as_user swaymsg -r -t get_outputs | jq -r '.[] | select(.focused) | .name'; }

# Shows FILE as the output's wallpaper; without FILE its own again.
output_wallpaper() { # OUTPUT [FILE]
    sway_msg output "$1" bg "${2:-$SESSION_DIR/wall-${1#HEADLESS-}.png}" fill >/dev/null
}

# Moves the view titled NAME onto the output, small and floating at its
# centre; gives a view the focus.
put_on_output() { # NAME OUTPUT
    sway_msg "[title=\"^$1\$\"] move container to output $2, floating enable," \
        "resize set 300 100, move position center" >/dev/null
}
focus_view() { sway_msg "[title=\"^$1\$\"] focus" >/dev/null; }

# A person's click into the middle of the view, where the desktop has no
# command to focus one: the pointer and the keyboard go there.
click_into_view() { # NAME
    local r
    r=$(view_json "$1" | jq -r '.rect | "\(.x + (.width / 2 | floor)) \(.y + (.height / 2 | floor))"')
    # shellcheck disable=SC2086  # X Y
    click $r left
    sleep 0.3
}

# A screenshot of one output at device resolution, as PPM (fast to write).
shot() { # OUTPUT FILE
    as_user grim -t ppm -o "$1" - > "$2"
}

keys() { # CHORD...
    local args=() k
    for k in "$@"; do args+=(key "$k"); done
    as_user "$SESSION_DIR/bin/vinput.py" "${args[@]}"
}

click() { # X Y [BUTTON...]
    local args=("$LAYOUT" move "$1" "$2") b
    shift 2
    for b in "${@:-left}"; do args+=(click "$b"); done
    as_user "$SESSION_DIR/bin/vinput.py" "${args[@]}"
}

# Number of pixels that differ between two pictures. Two screenshots by
# grim of equal pixels are equal files, and cmp is ten times faster than
# compare at 1920x1080, which keeps waiting loops tight.
differing() { # A B
    if cmp -s "$1" "$2"; then echo 0; return; fi
    compare -metric AE "$1" "$2" null: 2>&1 | awk '{ printf "%d", $1 }'
}
