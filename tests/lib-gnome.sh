# shellcheck shell=bash
# GNOME Shell's start, watched: sourced by the GNOME sessions on Wayland and
# on Xorg. Started outside a systemd unit the shell spawns ibus-daemon with
# JavaScript run in the forked child, which can block for good on a lock
# another of the shell's threads held at the fork: the child never reaches
# exec and the shell waits for it. Such a start is told apart from a slow one
# and made again.

# The shell, from the command that started it (as_user's programs exec it).
shell_pid() { # PID
    local pid=$1
    while [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != gnome-shell ]; do
        pid=$(pgrep -P "$pid" | head -n 1)
    done
    echo "$pid"
}

# Waits for PROBE, the command that says the shell started by PID is ready,
# and returns its status; 2 once the shell has had a child still a copy of
# itself (forked, never run) for 5 s, the probe stopped.
shell_started() { # PID PROBE_PID
    local shell child stuck=0
    while kill -0 "$2" 2>/dev/null; do
        sleep 1
        shell=$(shell_pid "$1")
        child=""
        [ -n "$shell" ] && for child in $(pgrep -P "$shell"); do
            [ "$(cat "/proc/$child/comm" 2>/dev/null)" = gnome-shell ] && break
            child=""
        done
        if [ -n "$child" ]; then stuck=$((stuck + 1)); else stuck=0; fi
        if [ "$stuck" -ge 5 ]; then
            kill "$2" 2>/dev/null
            wait "$2" 2>/dev/null
            return 2
        fi
    done
    wait "$2"
}

# Starts the shell: LAUNCH starts it in the background (its pid is then $!),
# PROBE says when it is ready. A start that hangs is ended, AFTER_KILL (if
# given) cleans up after it, and the shell is started again, 3 starts at
# most. Sets SHELL_PID; returns PROBE's status, 2 if every start hung.
start_watched_shell() { # LAUNCH PROBE [AFTER_KILL]
    local try status=2
    for try in 1 2 3; do
        "$1"
        SHELL_PID=$!
        "$2" &
        status=0
        shell_started "$SHELL_PID" $! || status=$?
        [ "$status" = 2 ] || break
        log "gnome-shell hung at start forking a child that never ran (start $try)"
        kill_shell "$SHELL_PID"
        [ -z "${3:-}" ] || "$3"
    done
    return "$status"
}

# Ends a hung start: the shell, its children and the command that started it.
kill_shell() { # PID
    local shell
    shell=$(shell_pid "$1")
    [ -n "$shell" ] && pkill -KILL -P "$shell"
    kill -KILL "$1" ${shell:+"$shell"} 2>/dev/null
    wait "$1" 2>/dev/null
}

# What the shell and its children are doing, for a start that failed.
shell_stack() { # PID of the shell or of the command that started it
    local pid child
    pid=$(shell_pid "$1")
    [ -n "$pid" ] || return 0
    echo "gnome-shell ($pid), state $(awk '{print $3}' "/proc/$pid/stat"):"
    command -v gdb >/dev/null &&
        timeout 60 gdb -p "$pid" -batch -ex 'thread apply all bt 25' 2>/dev/null |
        grep -E '^(Thread|#)' | head -n 120
    ps -o pid,stat,etime,time,args --ppid "$pid" 2>/dev/null
    for child in $(pgrep -P "$pid"); do
        echo "its child $child:"
        command -v gdb >/dev/null &&
            timeout 60 gdb -p "$child" -batch -ex 'bt 25' 2>/dev/null | grep '^#'
    done
}
