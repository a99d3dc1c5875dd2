# shellcheck shell=bash
# The window managers of the X11 desktops people log into, sourced by
# tests/lib-x11.sh: MATE's marco (compositor off and on), Cinnamon's muffin,
# GNOME Shell on Xorg and KDE's kwin_x11, each as its session starts it but
# alone, without panels or applets of its desktop (GNOME's top bar stays,
# without its clock). Each gets a session bus and a home of its own; GNOME
# also a stand-in system bus.

# Runs a desktop's window manager with its session's surroundings; adds
# its pid to WM_PIDS.
desktop_run() { # LOG COMMAND...
    local log=$1; shift
    mkdir -p "$WORK/home" "$WORK/config"
    HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config DBUS_SESSION_BUS_ADDRESS=$BUS NO_AT_BRIDGE=1 \
        "$@" >"$WORK/$log.log" 2>&1 &
    WM_PIDS+=($!)
}

# A system bus of our own: GNOME Shell asks it for logins, power and
# accounts, and must not reach the machine's.
start_system_bus() {
    cat >"$WORK/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$WORK/system_bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    local pid
    pid=$(dbus-daemon --config-file="$WORK/system.conf" --fork --print-pid=1) ||
        { fail "no stand-in system bus"; exit 1; }
    DESKTOP_PIDS+=("$pid")
    SYSTEM_BUS=unix:path=$WORK/system_bus
}

start_desktop_wm() { # marco|marco+compositor|muffin|gnome|kwin
    start_session_bus
    case $1 in
    marco) desktop_run marco marco --no-composite --sm-disable ;;
    marco+compositor) desktop_run marco marco --composite --sm-disable ;;
    muffin) desktop_run muffin muffin --x11 --sm-disable ;;
    gnome)
        start_system_bus
        DBUS_SYSTEM_BUS_ADDRESS=$SYSTEM_BUS XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME \
            desktop_run gnome gnome-shell --x11 --unsafe-mode --sm-disable
        ;;
    kwin) desktop_run kwin kwin_x11 ;;
    *) fail "unknown desktop $1"; exit 1 ;;
    esac
    local name=${1%+*}
    wait_for_wm "$name"
    [ "$1" = marco ] || wait_for_compositor "$name"
    if [ "$1" = gnome ]; then
        # Once started: no animations, the overview closed, no clock.
        local why
        why=$(DBUS_SESSION_BUS_ADDRESS=$BUS /usr/bin/python3 "$TESTS/wayland/gnome_shell.py" start 60 2>&1) ||
            { fail "gnome-shell: $why"; tail -n 20 "$WORK/gnome.log"; exit 1; }
    fi
    sleep 0.5
}
