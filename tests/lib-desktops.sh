# shellcheck shell=bash
# The window managers of the X11 desktops people log into, sourced by
# tests/lib-x11.sh: MATE's marco (compositor off and on), Cinnamon's muffin,
# GNOME Shell on Xorg and KDE's kwin_x11, each as its session starts it but
# alone, without panels or applets of its desktop (GNOME's top bar stays,
# without its clock). Each gets a session bus and a home of its own; GNOME
# also a stand-in system bus.

# shellcheck source=tests/lib-gnome.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib-gnome.sh"

# Runs a desktop's window manager with its session's surroundings; adds
# its pid to WM_PIDS.
desktop_run() { # LOG COMMAND...
    local log=$1; shift
    mkdir -p "$WORK/home" "$WORK/config"
    HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config DBUS_SESSION_BUS_ADDRESS=$BUS NO_AT_BRIDGE=1 \
        "$@" >"$WORK/$log.log" 2>&1 &
    WM_PIDS+=($!)
}

# GNOME Shell warns a privileged user with a notification: the shell, its
# buses and whoever talks to it run as nobody, in a folder of theirs.
as_nobody() { # COMMAND...
    if [ "$EUID" = 0 ]; then
        # From /: the folder the tests run in may be closed to nobody (a
        # checkout in root's home), and what the shell starts runs there.
        setpriv --reuid=nobody --regid=nogroup --init-groups env -C / "$@"
    else
        "$@"
    fi
}

# A session bus, and a system bus of our own: GNOME Shell asks the latter
# for logins, power and accounts, and must not reach the machine's.
start_gnome_buses() {
    GNOME_DIR=$WORK/gnome
    mkdir -p "$GNOME_DIR/home" "$GNOME_DIR/config"
    chmod 755 "$WORK"
    # nobody may not read the checkout (in root's home, say): its own copy.
    install -m 0644 "$TESTS/wayland/gnome_shell.py" "$GNOME_DIR/"
    bus_config system "$GNOME_DIR/system_bus" > "$GNOME_DIR/system.conf"
    chown -R nobody:nogroup "$GNOME_DIR" 2>/dev/null
    local out pid
    pid=$(as_nobody dbus-daemon --config-file="$GNOME_DIR/system.conf" --fork --print-pid=1) ||
        { fail "no stand-in system bus"; exit 1; }
    DESKTOP_PIDS+=("$pid")
    out=$(HOME=$GNOME_DIR/home XDG_CONFIG_HOME=$GNOME_DIR/config \
          as_nobody dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
        { fail "no D-Bus session"; exit 1; }
    BUS=$(echo "$out" | head -n1)
    DESKTOP_PIDS+=("$(echo "$out" | sed -n 2p)")
}

start_gnome() {
    start_gnome_buses
    local status=0
    start_watched_shell launch_gnome gnome_ready || status=$?
    if [ "$status" != 0 ]; then
        fail "gnome-shell did not start"
        cat "$WORK/gnome-start.err"
        tail -n 20 "$WORK/gnome.log"
        shell_stack "$SHELL_PID"
        exit 1
    fi
    # Its start-up notice ("Screen Lock disabled": no display manager here)
    # is dismissed; banners stay on, so one about the prank would show.
    local shown=true
    for _ in $(seq 100); do
        shown=$(gnome_eval 'const T = imports.ui.main.messageTray;
            T.getSources().forEach(s => s.destroy());
            T._notificationState != 0')
        [ "$shown" = false ] && break
        sleep 0.1
    done
    [ "$shown" = false ] || { fail "gnome-shell keeps a notification on screen"; exit 1; }
}

launch_gnome() {
    HOME=$GNOME_DIR/home XDG_CONFIG_HOME=$GNOME_DIR/config DBUS_SESSION_BUS_ADDRESS=$BUS \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=$GNOME_DIR/system_bus XDG_SESSION_TYPE=x11 \
        XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 \
        as_nobody gnome-shell --x11 --unsafe-mode --sm-disable >>"$WORK/gnome.log" 2>&1 &
    WM_PIDS+=($!)
}

# Whether the shell has taken the screen, composites it and answers; once it
# does: no animations, the overview closed, no clock.
gnome_ready() {
    {
        wait_for_wm gnome
        wait_for_compositor gnome
        HOME=$GNOME_DIR/home DBUS_SESSION_BUS_ADDRESS=$BUS as_nobody /usr/bin/python3 \
            "$GNOME_DIR/gnome_shell.py" start 60
    } >"$WORK/gnome-start.err" 2>&1
}

# Runs JavaScript in the shell (started with --unsafe-mode); prints its value.
gnome_eval() { # CODE
    HOME=$GNOME_DIR/home DBUS_SESSION_BUS_ADDRESS=$BUS as_nobody gdbus call --session \
        --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" |
        sed -n "s/^(true, '\(.*\)')$/\1/p"
}

start_desktop_wm() { # marco|marco+compositor|muffin|gnome|kwin
    if [ "$1" = gnome ]; then
        start_gnome
        sleep 0.5
        return
    fi
    start_session_bus
    case $1 in
    marco) desktop_run marco marco --no-composite --sm-disable ;;
    marco+compositor) desktop_run marco marco --composite --sm-disable ;;
    muffin) desktop_run muffin muffin --x11 --sm-disable ;;
    # KWin animates windows wherever the graphics can (not on software
    # OpenGL, as here): told to, it does here as on a person's machine.
    kwin) desktop_run kwin env KWIN_EFFECTS_FORCE_ANIMATIONS=1 kwin_x11 ;;
    *) fail "unknown desktop $1"; exit 1 ;;
    esac
    local name=${1%+*}
    wait_for_wm "$name"
    [ "$1" = marco ] || wait_for_compositor "$name"
    sleep 0.5
}
