# shellcheck shell=bash
# The program side of the end-to-end harness, sourced by tests/e2e.sh:
# start and end the program, and check what a person sees of it. Expects
# PROG and RUNNER; tests/lib-x11.sh and tests/lib-watch.sh sourced first.
# Each step leaves a mark for the frame watcher (see tests/lib-watch.sh).

launch() { # ARGS...
    rm -f "$WORK/end" "$WORK/rc" "$WORK/runner.txt"
    mark launch
    # The subshell notes when and how the program ended, however busy the
    # checks are at that moment; the status appears whole (see alive). A
    # runner says how it runs the program into its own file (RUNNER_LOG),
    # not among what the program prints.
    # shellcheck disable=SC2086
    ( RUNNER_LOG=$WORK/runner.txt $RUNNER "$PROG" "$@" >"$WORK/out.txt" 2>&1; rc=$?
      now > "$WORK/end"; echo "$rc" > "$WORK/rc.new"; mv "$WORK/rc.new" "$WORK/rc" ) &
    APP_PID=$!
    T_LAUNCH=$(now)
    PRANK=""
    for _ in $(seq 600); do
        PRANK=$(xdotool search --onlyvisible --name '^Stillo$' 2>/dev/null | head -n1)
        [ -n "$PRANK" ] && break
        alive || break
        sleep 0.05
    done
    if [ -s "$WORK/runner.txt" ]; then
        while read -r line; do log "$line"; done < "$WORK/runner.txt"
    fi
    [ -n "$PRANK" ] && mark up "$PRANK" "$(toplevel_of "$PRANK")"
    [ -n "$PRANK" ]
}

alive() { [ -n "$APP_PID" ] && [ ! -e "$WORK/rc" ]; }

# After a launch that showed no window: the program has a second to end
# (then it is ended), and the log says how it ended and what it printed,
# the reason a person would read.
no_window() {
    wait_exit 1
    log "no window; status $STATUS; it printed: $(head -c 400 "$WORK/out.txt")"
}

# Waits for the program to end; sets STATUS and T_EXIT.
wait_exit() { # TIMEOUT_SECONDS
    await_exit "$1"
    mark exit "$T_EXIT"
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
    local name
    read -r gx gy gw gh <<<"$(geometry_of "$PRANK" | tr 'x+' '  ' | awk '{print $3, $4, $1, $2}')"
    if [ -n "${EITHER_MONITOR:-}" ] && [ -n "$OTHER" ] && [ "${gw}x${gh}+$gx+$gy" = "$OTHER" ]; then
        # The case accepts either monitor: the one covered is checked as the primary.
        local covered=$OTHER
        OTHER=$(primary)
        read -r PW PH PX PY <<<"$(echo "$covered" | tr 'x+' '  ')"
        log "the window covers the other monitor, $covered; checked as the primary"
    fi
    settle_to "$1" 4
    keep "$WORK/now.xwd" "$2"
    check "frozen image identical to the desktop ($DIFF differing pixels)" [ "$DIFF" = 0 ]
    name=$(xdotool getwindowname "$PRANK")
    check "window title is exactly 'Stillo' (got '$name')" [ "$name" = Stillo ]
    check "window covers the primary monitor $(primary) (got ${gw}x${gh}+$gx+$gy)" \
        is "gx <= PX && gy <= PY && gx + gw >= PX + PW && gy + gh >= PY + PH"
    if [ -n "$OTHER" ]; then
        check "window stays off the other monitor" is "gx >= PX - 1 && gx + gw <= PX + PW + 1"
        check_other_monitor_live "$1"
    fi
}

# A window opened on the other monitor while the prank runs is seen there;
# with OTHER_TERMINAL a terminal, which takes a typed command too (see
# type_on_other in tests/lib-xorg.sh).
check_other_monitor_live() { # BEFORE
    local ox oy live
    read -r ox oy <<<"$(echo "$OTHER" | awk -F'[x+]' '{print $3 + 40, $4 + 40}')"
    mark other_start "$OTHER"
    if [ -n "${OTHER_TERMINAL:-}" ]; then
        # Named apart from the desktop's own terminal (quiet_desktop).
        xterm -geometry "60x6+$ox+$oy" -title "other monitor" -e sh &
        live=$!
        type_on_other "$(find_window 30 --name '^other monitor$')"
    else
        xmessage -geometry "+$ox+$oy" "The other monitor is live." &
        live=$!
        find_window 30 --class xmessage >/dev/null
    fi
    sleep 0.5
    shot "$WORK/live.xwd"
    keep "$WORK/live.xwd" other-monitor-live
    local changed kept
    changed=$(differing "$1" "$WORK/live.xwd" "$OTHER")
    kept=$(differing "$1" "$WORK/live.xwd")
    check "a new window shows on the other monitor ($changed pixels there changed)" is "changed > 1000"
    check "the primary monitor keeps the frozen picture ($kept differing)" [ "$kept" = 0 ]
    kill "$live"
    wait "$live" 2>/dev/null
    settle_to "$1" 3
    mark other_end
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
# With "activate", the box is activated the way a person does it, clicked
# with the pointer left on it, before Return, instead of only given the
# keyboard focus. (Activation as a task bar asks, _NET_ACTIVE_WINDOW, makes
# i3 take the full-screen window out of full screen on purpose.)
check_about() { # BEFORE CHORD [click]
    mark f9
    xdotool key "$2"
    local box=""
    for _ in $(seq 100); do
        box=$(xdotool search --onlyvisible --name '^Stillo!$' 2>/dev/null | head -n1)
        [ -n "$box" ] && break
        sleep 0.05
    done
    check "$2 opens a box titled 'Stillo!'" [ -n "$box" ]
    [ -n "$box" ] || return
    local top rect
    top=$(toplevel_of "$box")
    rect=$(geometry_of "$top")
    if [ -n "$OTHER" ]; then
        local qx qy qw qh
        read -r qw qh qx qy <<<"$(echo "$rect" | tr 'x+' '  ')"
        # Twice its centre's offset from the monitor's, as for the caption.
        check "the box is on the primary monitor $(primary) (at $rect, 2x centre off by $((2 * qx + qw - 2 * PX - PW)),$((2 * qy + qh - 2 * PY - PH)))" \
            is "qx >= PX && qy >= PY && qx + qw <= PX + PW && qy + qh <= PY + PH"
    fi
    if watching && [ "$(cm_owner)" != 0 ]; then
        # A compositor may draw a shadow about the box: part of it, to a
        # person. mutter casts its shadows downwards: 26 px below a box;
        # KWin's Breeze shadow reaches 56 px to the sides, 44 above and 68
        # below (measured over white, where the faintest shows).
        local side=24 above=24 below=24
        case $(wm_name) in
        *"GNOME Shell"*) below=32 ;;
        KWin) side=56 above=44 below=68 ;;
        esac
        rect=$(echo "$rect" | awk -F'[x+]' -v s="$side" -v a="$above" -v b="$below" \
            '{printf "%dx%d+%d+%d", $1 + 2 * s, $2 + a + b, $3 - s, $4 - a}')
        log "a compositor runs: the box may differ $side px to its sides, $above above, $below below: $rect"
    fi
    mark box "$box" "$top" "$rect"
    sleep 0.7
    # What the box itself drew: the message text and button, not one colour
    # (looked at again for a while: a busy machine paints it later).
    local colours=0
    for _ in $(seq 20); do
        xwd -id "$box" -silent > "$WORK/box.xwd" 2>/dev/null &&
            colours=$(convert "$WORK/box.xwd" -format '%k' info:)
        [ "$colours" -gt 8 ] && break
        sleep 0.2
    done
    keep "$WORK/box.xwd" "about-box"
    check "the box shows its text ($colours colours)" [ "$colours" -gt 8 ]
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key F9 F1
    sleep 1.5
    local boxes
    boxes=$(xdotool search --onlyvisible --name '^Stillo!$' 2>/dev/null | wc -l)
    check "F9 and F1 do not reach the prank while the box is open" \
        is "boxes == 1 && $(alive && echo 1 || echo 0)"
    if [ "${3:-}" = activate ]; then
        read -r bx by bw bh <<<"$(geometry_of "$box" | tr 'x+' '  ' | awk '{print $3, $4, $1, $2}')"
        xdotool mousemove $((bx + bw / 2)) $((by + bh / 3)) click 1
        sleep 0.3
    else
        xdotool windowfocus --sync "$box" 2>/dev/null
    fi
    mark dismiss
    xdotool key Return
    for _ in $(seq 60); do
        xdotool search --onlyvisible --name '^Stillo!$' >/dev/null 2>&1 || break
        sleep 0.05
    done
    mark boxgone
    park_pointer
    check "Return dismisses the box and the prank goes on" alive
    settle_to "$1" 3
    check "after the box the picture is the desktop again ($DIFF differing)" [ "$DIFF" = 0 ]
}

# Wine's own client, not the program, printed this line in one Wine 10 run
# of about 70 here (a thread of Wine's sending to its server on a closed
# socket; that run did all else right, status 255). Only under a runner,
# only that line, and said in the log.
wine_noise() { # OUTPUT_FILE
    local noise='^wine client error:[0-9a-f]*: sendmsg: Socket operation on non-socket$'
    [ -n "$RUNNER" ] && grep -q "$noise" "$1" || return 0
    log "Wine itself printed: $(grep "$noise" "$1" | head -n1)"
    sed -i "/$noise/d" "$1"
}

# One complete run: start, frozen picture, keys, about box, F1. Watched by
# the frame watcher in the watch cases and wherever E2E_WATCH is set.
# An F9 chord may end in ":activate" (see check_about).
full_run() { # F1_CHORD F9_CHORD...
    local f1=$1; shift
    shot "$WORK/before.xwd"
    keep "$WORK/before.xwd" before
    watching && watch_start
    if check "the program opens its window" launch; then
        check_frozen "$WORK/before.xwd" during
        # KEYS_ELSEWHERE: the other keys are left to other runs.
        [ -n "${KEYS_ELSEWHERE:-}" ] || check_swallowed "$WORK/before.xwd"
        local chord
        for chord in "$@"; do
            check_about "$WORK/before.xwd" "${chord%:activate}" "$([ "${chord%:activate}" != "$chord" ] && echo activate)"
        done
        check_f1 "$WORK/before.xwd" "$f1"
        wine_noise "$WORK/out.txt"
        check "the program printed nothing" [ ! -s "$WORK/out.txt" ]
        [ -s "$WORK/out.txt" ] && log "it printed: $(head -c 300 "$WORK/out.txt")"
    else
        no_window
    fi
    watching && watch_stop
}

# A close request from the window manager ends the run like F1 does.
wm_close_run() {
    shot "$WORK/before.xwd"
    check "the program opens its window" launch || { no_window; return; }
    settle_to "$WORK/before.xwd" 4
    xdotool key alt+F4
    wait_exit 5
    check "a window manager close ends it with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
}
