# shellcheck shell=bash
# A headless GNOME Shell session for the end-to-end tests, in place of
# sway's: sourced after session.sh, whose functions it replaces where the
# compositor differs. One virtual monitor, no XWayland; the Screenshot
# portal (xdg-desktop-portal-gnome) on the session bus, with the screenshot
# permission granted as a person's "Allow" would leave it, unless
# GNOME_ASK=1; a system bus of the session's own, which the shell needs.
#
# GNOME offers no Wayland protocol a test may use for screenshots or input:
# the shell runs with --unsafe-mode and gnome_shell.py drives it over D-Bus
# (its window list, its screenshot call, a virtual keyboard and pointer).

# shellcheck source=../lib-gnome.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib-gnome.sh"

SESSION_DESKTOP=GNOME
COMPOSITOR_BINDINGS="alt+F4"   # closes the focused window

session_start() { # WxH[,WxH]
    session_dir stillo-gnome gnome_shell.py
    virtual_monitors "$1"
    wallpaper "${PIXELS[MON-0]}" 11 "$SESSION_DIR/wall-1.png"
    SESSION_PORTAL=1 service_dir
    bus_config system "$SESSION_DIR/run/system_bus" > "$SESSION_DIR/system.conf"
    chown -R "$SESSION_USER:$SESSION_GROUP" "$SESSION_DIR" 2>/dev/null
    unset WAYLAND_DISPLAY SWAYSOCK DISPLAY

    local t0
    t0=$(now)
    start_bus "$SESSION_DIR/system.conf" "$SESSION_DIR/run/system_bus" "$SESSION_DIR/dbus-system.log"
    start_bus "$SESSION_DIR/dbus.conf" "$SESSION_DIR/run/bus" "$SESSION_DIR/dbus.log"
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SESSION_DIR/run/system_bus
    # What the shell reads at start: no animations (a picture mid-fade is
    # no picture to compare), the wallpaper, no blanking.
    setting org.gnome.desktop.interface enable-animations false
    setting org.gnome.desktop.background picture-uri "file://$SESSION_DIR/wall-1.png"
    setting org.gnome.desktop.background picture-options stretched
    setting org.gnome.desktop.session idle-delay 0
    # Nor banners: "Screen Lock disabled" would slide in over the desktop.
    setting org.gnome.desktop.notifications show-banners false
    # Fractional scales, as Ubuntu's "Fractional scaling" switch turns them on.
    [ "${GNOME_FRACTIONAL:-0}" = 1 ] &&
        setting org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"

    local status=0
    start_watched_shell launch_shell probe_shell forget_display || status=$?
    if [ "$status" != 0 ]; then
        fail "gnome-shell did not start: $(cat "$SESSION_DIR/start.err")"
        tail -n 20 "$SESSION_DIR/gnome-shell.log"
        session_stack "$SHELL_PID"
        exit 1
    fi
    WAYLAND_DISPLAY=wayland-0
    SESSION_START_S=$(since "$t0")
    as_user dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME DBUS_SYSTEM_BUS_ADDRESS
    start_portal
    if [ "${GNOME_ASK:-0}" != 1 ]; then
        permission_store SetPermission screenshot true screenshot '' "['yes']" >/dev/null
    fi
    log "gnome-shell $(gnome-shell --version | awk '{print $3}') on $WAYLAND_DISPLAY in" \
        "$SESSION_START_S s: monitors $1"
}

launch_shell() {
    as_user gnome-shell --headless --wayland --no-x11 --unsafe-mode "${MONITOR_ARGS[@]}" \
        >>"$SESSION_DIR/gnome-shell.log" 2>&1 &
    SESSION_PIDS+=($!)
}
probe_shell() { gnome_shell start 150 2>"$SESSION_DIR/start.err"; }
# After a hung start: the next shell takes the same display name.
forget_display() { rm -f "$SESSION_DIR/run/wayland-0" "$SESSION_DIR/run/wayland-0.lock"; }

# Where a shell that does not answer is stuck: its threads' stacks, and
# the names on its session bus (a call to one being started would show).
session_stack() { # PID
    shell_stack "$1"
    as_user timeout 10 gdbus call --session --dest org.freedesktop.DBus \
        --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames
}

# The virtual monitors, side by side from the left as the shell lays them
# out, named MON-0, MON-1...
virtual_monitors() { # WxH[,WxH]
    local sizes size x=0 i=0 h=0
    IFS=, read -ra sizes <<<"$1"
    OUTPUTS=(); GEOM=(); PIXELS=(); MONITOR_ARGS=()
    for size in "${sizes[@]}"; do
        OUTPUTS+=("MON-$i"); GEOM[MON-$i]="$size+$x+0"; PIXELS[MON-$i]=$size
        MONITOR_ARGS+=(--virtual-monitor "$size")
        x=$((x + ${size%x*})); i=$((i + 1))
        [ "${size#*x}" -gt "$h" ] && h=${size#*x}
    done
    LAYOUT=${x}x$h
}

# One quiet window, a foot terminal, focused; then a moment for it to draw.
dress_desktop() {
    as_user foot -T desk -e sh -c 'echo "A window on the desktop: nothing here may move."; exec sleep 86400' \
        >/dev/null 2>&1 &
    for _ in $(seq 100); do
        [ "$(view_json desk | jq '.visible and .focused')" = true ] && break
        sleep 0.05
    done
    sleep 0.7
}

# Sets the monitor's scale while the session runs, one of those mutter
# offers for its mode (fractional ones with GNOME_FRACTIONAL=1 at the
# start); GEOM and LAYOUT follow. One monitor.
set_scale() { # MON-0 SCALE
    local state serial connector mode
    state=$(display_config GetCurrentState)
    serial=$(echo "$state" | sed -n 's/^(uint32 \([0-9]*\),.*/\1/p')
    connector=$(echo "$state" | grep -o "^(uint32 [0-9]*, \[(('[^']*'" | sed "s/.*'\(.*\)'/\1/")
    mode=$(echo "$state" | grep -o "\[('[0-9]*x[0-9]*@[0-9.]*'" | head -n 1 | tr -d "[('")
    display_config ApplyMonitorsConfig "$serial" 1 \
        "[(0, 0, $2, uint32 0, true, [('$connector', '$mode', @a{sv} {})])]" "@a{sv} {}" \
        >/dev/null || fail "mutter did not take scale $2 for $connector ($mode)"
    GEOM[$1]="$(logical_size "${PIXELS[$1]}" "$2")+0+0"
    LAYOUT=${GEOM[$1]%%+*}
    log "$1 at scale $2: ${GEOM[$1]} (${PIXELS[$1]} px), $(display_config GetCurrentState |
        grep -o "\[(0, 0, [0-9.]*" | cut -d' ' -f3) by mutter"
}
display_config() { # METHOD ARGS...
    local m=$1; shift
    as_user gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
        --object-path /org/gnome/Mutter/DisplayConfig --method "org.gnome.Mutter.DisplayConfig.$m" "$@"
}

gnome_shell() { as_user "$SESSION_DIR/bin/gnome_shell.py" "$@"; }
shell_js() { # CODE
    as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" >/dev/null
}
setting() { as_user timeout 20 gsettings set "$@" || fail "gsettings set $*"; }
view_json() { gnome_shell view "$1"; }
view_count() { gnome_shell count "$1"; }
view_output() { echo "MON-$(view_json "$1" | jq .monitor)"; }
focused_output() { echo "MON-$(gnome_shell focused-monitor)"; }
keys() { gnome_shell key "$@"; }
click() { gnome_shell click "$@"; }

# A person's click into the view: the pointer and the keyboard go there.
focus_view() { click_into_view "$1"; }

# A screenshot of the stage (one monitor) as PPM, like grim's.
shot() { # OUTPUT FILE
    rm -f "$SESSION_DIR/home/shot.png"
    gnome_shell shot "$SESSION_DIR/home/shot.png" && convert "$SESSION_DIR/home/shot.png" -alpha off "ppm:$2"
}

# F1's caption as GNOME shows it. A screenshot of the whole stage takes
# GNOME half a second or more, a new process for each longer still: one
# process presses the key, watches the centre of the monitor until it
# changes and then shoots the rest around it (gnome_shell.py key-shots).
# The frame is put together from those pieces, and judged as a whole one.
# Sets what the suite's own caption_shot sets; the moment the centre
# changed stands for the caption's span.
caption_shot() { # CHORD OUTPUT BEFORE FILE
    local out=() scale w h p=$SESSION_DIR/home/f1 part
    scale=$(scale_of "$2")
    w=${GEOM[$2]%%x*} h=${GEOM[$2]#*x} h=${h%%+*}
    # The shots' places in device pixels (whole ones at 125 % and 150 %).
    px() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + 0.5 }'; }
    rm -f "$p"-*.png
    mapfile -t out < <(gnome_shell key-shots "$1" "$p" 3 "$w" "$h")
    t_key=${out[0]:-$(now)}
    t_sent=$t_key
    log "the centre shot ${out[1]:-0} times after $1${out[2]:+, until it changed}"
    [ -n "${out[2]:-}" ] || return
    for part in centre again; do
        convert "$p-$part.png" -alpha off "ppm:$WORK/$part.ppm"
    done
    keep "$WORK/centre.ppm" caption-centre
    # Shown until the program ends: if it ended before the last shot began,
    # the machine was too slow to shoot the rest while the caption was
    # there, and the centre alone is judged.
    for _ in $(seq 100); do [ -e "$WORK/end" ] && break; sleep 0.05; done
    if cmp -s "$WORK/centre.ppm" "$WORK/again.ppm"; then
        log "the centre still showed it after the rest was shot"
    elif [ -e "$WORK/end" ] && [ "$(echo "${out[3]} > $(cat "$WORK/end") - 0.1" | bc)" = 1 ]; then
        log "the program ended before the rest was shot: the centre alone is judged"
        convert "$3" "$p-centre.png" -geometry "+$(px $((w / 4)))+$(px $((h / 4)))" \
            -composite -alpha off "ppm:$4"
        c0=${out[2]} c1=${out[2]} e0=${out[2]}
        return
    else
        keep "$WORK/again.ppm" caption-centre-again
        fail "the centre changed again while the program ran ($(echo "$(cat "$WORK/end" 2>/dev/null || now) - ${out[3]}" | bc) s before its end)"
    fi
    convert "$3" \
        "$p-top.png" -geometry +0+0 -composite \
        "$p-left.png" -geometry "+0+$(px $((h / 4)))" -composite \
        "$p-centre.png" -geometry "+$(px $((w / 4)))+$(px $((h / 4)))" -composite \
        "$p-right.png" -geometry "+$(px $((w / 4 + w / 2)))+$(px $((h / 4)))" -composite \
        "$p-bottom.png" -geometry "+0+$(px $((h / 4 + h / 2)))" -composite \
        -alpha off "ppm:$4"
    c0=${out[2]} c1=${out[2]} e0=${out[2]}
}

# The desktop as it looks while GNOME's question has the keyboard: the
# shell holds it (a modal grab, as the question's dialog takes), and the
# terminal, still the active window, draws its cursor hollow. GNOME takes
# its screenshot as the question goes, and only the shell decides whether
# the terminal has the keyboard back by then; either look is the desktop
# the person saw. Shot into WORK/before-unfocused-*.ppm, then the grab ends.
shoot_unfocused() {
    shell_js "global._stilloActor = new imports.gi.Clutter.Actor({reactive: true});
        Main.uiGroup.add_child(global._stilloActor);
        global._stilloGrab = Main.pushModal(global._stilloActor)"
    shoot_all before-unfocused
    log "the desktop while the shell holds the keyboard: $(differing \
        "$WORK/before-MON-0.ppm" "$WORK/before-unfocused-MON-0.ppm") px differ"
    shell_js "Main.popModal(global._stilloGrab); global._stilloActor.destroy()"
    settle_to "$WORK/before-MON-0.ppm" MON-0 5 ||
        fail "the terminal does not look as before once it has the keyboard again ($DIFF px)"
}

# GNOME's question to the person (whether programs may take screenshots),
# as a person meets it: waits until it is on screen (the desktop before is
# in WORK/before-MON-0.ppm), reads for SECONDS and presses the button.
answer_when_asked() { # Allow|Deny SECONDS
    # The buttons sit side by side below the centre of the monitor.
    local w=${PIXELS[MON-0]%x*} h=${PIXELS[MON-0]#*x} x
    x=$((w / 2 - 121))
    [ "$1" = Allow ] && x=$((w / 2 + 121))
    rm -f "$WORK/asked"
    # Looked for in the centre: a screenshot of the whole stage takes GNOME
    # up to a second on a busy machine, and the person's time runs.
    local area="$((w / 4)) $((h / 4)) $((w / 2)) $((h / 2))"
    convert "$WORK/before-MON-0.ppm" -crop "$((w / 2))x$((h / 2))+$((w / 4))+$((h / 4))" \
        +repage "$WORK/centre-before.ppm"
    for _ in $(seq 300); do
        rm -f "$SESSION_DIR/home/asked.png"
        # shellcheck disable=SC2086
        gnome_shell shot "$SESSION_DIR/home/asked.png" $area &&
            convert "$SESSION_DIR/home/asked.png" -alpha off "ppm:$WORK/asked-centre.ppm" &&
            [ "$(differing "$WORK/centre-before.ppm" "$WORK/asked-centre.ppm")" -gt 20000 ] && break
        sleep 0.1
    done
    [ -e "$WORK/asked-centre.ppm" ] &&
        [ "$(differing "$WORK/centre-before.ppm" "$WORK/asked-centre.ppm")" -gt 20000 ] || return
    echo yes > "$WORK/asked"
    shot MON-0 "$WORK/asked.ppm"   # the whole screen, for the record
    sleep "$2"
    click "$x" $((h / 2 + 96)) left
}

# What GNOME's permission store holds for screenshots by programs outside a
# sandbox: yes, no, or nothing.
permission() {
    permission_store Lookup screenshot screenshot 2>/dev/null |
        sed -n "s/.*'': \['\([a-z]*\)'\].*/\1/p"
}

# A call to the portals' permission store, where GNOME keeps the answers.
permission_store() { # METHOD ARGS...
    local m=$1; shift
    as_user gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
        --object-path /org/freedesktop/impl/portal/PermissionStore \
        --method "org.freedesktop.impl.portal.PermissionStore.$m" "$@"
}

# How many pictures GNOME's portal left in the home folder.
screenshots_left() { find "$SESSION_DIR/home" -name 'Screenshot*' | wc -l; }
