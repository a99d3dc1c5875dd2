#!/usr/bin/env bash
# End-to-end checks of the prank on Wayland, the way a person sees it: a
# headless sway session (tests/wayland/session.sh), a virtual keyboard and
# pointer for input, grim screenshots of one output compared pixel by pixel
# with ImageMagick, and sway's own tree for what is on screen.
#
# Usage: e2e.sh CASE PROGRAM
# Runs as root (the session drops to an unprivileged user) or as a user.
# Screenshots of the last run stay in $E2E_KEEP (default
# /tmp/stillo-e2e-wayland)/CASE as PNG, with the session's logs.
# E2E_ENV adds VAR=VALUE words to the program's environment (the stand-in
# program takes FIXTURE_FAULT there).
set -uo pipefail

CASE=$1
PROG=$2
KEEP=${E2E_KEEP:-/tmp/stillo-e2e-wayland}/$CASE
CASE_KEEP=$KEEP
WORK=$(mktemp -d)
mkdir -p "$KEEP"
rm -f "$KEEP"/*.png "$KEEP"/*.log "$KEEP"/window-events
export SESSION_KEEP_LOGS=$KEEP
# shellcheck source=session.sh
. "$(dirname "$0")/session.sh"
# shellcheck source=session_gnome.sh
case "$CASE" in gnome_*) . "$(dirname "$0")/session_gnome.sh" ;; esac
# shellcheck source=session_gnome_dual.sh
case "$CASE" in gnome_dual_*) . "$(dirname "$0")/session_gnome_dual.sh" ;; esac
# shellcheck source=session_kde.sh
case "$CASE" in kde_*) . "$(dirname "$0")/session_kde.sh" ;; esac

APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && pkill -9 -P "$APP_PID" 2>/dev/null
    session_stop
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM   # so that the session is stopped then too

keep() { convert "$1" "$KEEP/$2.png"; }
# Keeps the screenshots of the runs that follow in a folder of their own.
keep_in() { KEEP=$CASE_KEEP/$1; mkdir -p "$KEEP"; }

# --- the program -----------------------------------------------------------

# Starts the program with VAR=VALUE words in its environment. The subshell
# notes when and how it ended, however busy the checks are at that moment;
# each note appears whole, for the loops that wait for it.
start_program() { # [VAR=VALUE...]
    rm -f "$WORK/end" "$WORK/rc"
    # shellcheck disable=SC2086  # E2E_ENV is a list of words
    ( as_user env "$@" ${E2E_ENV:-} "$UPROG" >"$WORK/out.txt" 2>"$WORK/err.txt"
      rc=$?; now > "$WORK/end.new"; mv "$WORK/end.new" "$WORK/end"
      echo "$rc" > "$WORK/rc.new"; mv "$WORK/rc.new" "$WORK/rc" ) &
    APP_PID=$!
    T_LAUNCH=$(now)
}

# Ends with F1 a program that a watcher started and left running, and
# checks that it ends: it outlives the watcher, and ended may linger
# unreaped.
end_watched() { # START PID
    keys F1
    for _ in $(seq 50); do ended "$2" && break; sleep 0.1; done
    check "start $1: F1 ends it" ended "$2"
    kill "$2" 2>/dev/null
    sleep 1
}
ended() { case $(ps -o stat= -p "$1" 2>/dev/null) in ''|Z*) return 0 ;; esac; return 1; }

# Starts the program and waits for its full-screen view. Sets PRANK_OUT,
# the output the view covers.
launch() { # [VAR=VALUE...]
    local lost_before
    lost_before=$(declare -F picture_lost >/dev/null && picture_lost)
    start_program "$@"
    PRANK_OUT=""
    for _ in $(seq 600); do
        [ "$(view_json Stillo | jq '.fullscreen_mode == 1 and .visible')" = true ] && break
        alive || break
        sleep 0.05
    done
    # A desktop whose own service lost the picture on a busy machine (the
    # session says how often it has) gets one more start.
    if [ -z "${LAUNCH_AGAIN:-}" ] && ! alive && declare -F picture_lost >/dev/null &&
        [ "$(picture_lost)" != "$lost_before" ]; then
        log "the desktop lost the picture ($(head -c 200 "$WORK/err.txt")); once more"
        await_exit 1
        LAUNCH_AGAIN=1 launch "$@"
        return
    fi
    [ "$(view_json Stillo | jq '.fullscreen_mode == 1 and .visible')" = true ] || return 1
    PRANK_OUT=$(view_output Stillo)
    [ -n "$PRANK_OUT" ]
}

alive() { [ -n "$APP_PID" ] && [ ! -e "$WORK/rc" ]; }
quiet() { [ ! -s "$WORK/out.txt" ] && [ ! -s "$WORK/err.txt" ]; }
# One line that says something: a reason, not a blank or a backtrace.
one_line() { [ "$(wc -l < "$WORK/err.txt")" = 1 ] && [ "$(wc -c < "$WORK/err.txt")" -gt 10 ]; }


# Screenshots of OUTPUT until it equals BEFORE (painting takes a moment);
# leaves the last count in DIFF and the last picture in $WORK/now.ppm.
settle_to() { # BEFORE OUTPUT TIMEOUT_SECONDS
    local end
    end=$(echo "$(now) + $3" | bc)
    while :; do
        shot "$2" "$WORK/now.ppm"
        DIFF=$(differing "$1" "$WORK/now.ppm")
        [ "$DIFF" = 0 ] && return 0
        [ "$(echo "$(now) > $end" | bc)" = 1 ] && return 1
        sleep 0.1
    done
}

# Pixels of a picture that are pure black, as a share of all (0 to 1).
black_share() { convert "$1" -alpha off -fill white +opaque black -negate -format '%[fx:mean]' info:; }

# Screenshots of every output before the program starts, once the desktop
# is still and its wallpaper drawn: on a busy machine the wallpaper, or a
# window's look as it gains the keyboard, can be drawn a second or more
# after the desktop says it is there.
shoot_all() { # SUFFIX
    local o
    for o in "${OUTPUTS[@]}"; do
        shot "$o" "$WORK/$1-$o.ppm"
        for _ in $(seq 60); do
            sleep 0.3
            shot "$o" "$WORK/still.ppm"
            cmp -s "$WORK/$1-$o.ppm" "$WORK/still.ppm" && textured_corner "$WORK/still.ppm" && break
            mv "$WORK/still.ppm" "$WORK/$1-$o.ppm"
        done
    done
}

# The bottom-right corner, where no window stands, shows the wallpaper (a
# texture), not the compositor's plain background.
textured_corner() { # PPM
    [ "$(convert "$1" -gravity southeast -crop 64x64+0+0 +repage -format %k info:)" -gt 1 ]
}

# The output's geometry: X Y W H in layout pixels, and its scale.
output_box() { # OUTPUT
    echo "${GEOM[$1]}" | awk -F'[x+]' '{print $3, $4, $1, $2}'
}
# Device pixels per logical one, fractional at 125 % and 150 %.
scale_of() { awk -v p="${PIXELS[$1]%x*}" -v l="${GEOM[$1]%%x*}" 'BEGIN { print p / l }'; }

# A terminal on each output for the person's windows there, each counting
# the keys that reach it (raw mode: every key leaves bytes in its file).
# The one on the given output takes the focus, as the window the person
# types in; typing into it first proves that it counts.
place_witnesses() { # OUTPUT
    local o n
    for o in "${OUTPUTS[@]}"; do
        witness_window "witness-$o" "$SESSION_DIR/home/keys-$o"
        for _ in $(seq 100); do
            [ "$(view_json "witness-$o" | jq .visible)" = true ] && [ -e "$SESSION_DIR/home/keys-$o" ] && break
            sleep 0.05
        done
        put_on_output "witness-$o" "$o"
    done
    focus_view "witness-$1"
    sleep 0.3
    keys a
    sleep 0.3
    n=$(witness_keys "$1")
    check "the witness on $1 counts keys typed into it ($n bytes)" [ "$n" -gt 0 ]
    for o in "${OUTPUTS[@]}"; do WITNESS_BEFORE[$o]=$(witness_keys "$o"); done
    sleep 0.5
}
declare -A WITNESS_BEFORE
witness_keys() { stat -c %s "$SESSION_DIR/home/keys-$1" 2>/dev/null || echo 0; }

# No key of the run reached a window of the person's, on any output.
check_witnesses() {
    local o n
    for o in "${OUTPUTS[@]}"; do
        n=$(( $(witness_keys "$o") - ${WITNESS_BEFORE[$o]} ))
        check "keys reaching the person's window on $o: $n bytes" [ "$n" = 0 ]
    done
}

# --- checks ----------------------------------------------------------------

# The frozen picture equals the output it covers, and the view covers it.
check_frozen() { # NAME
    local o=$PRANK_OUT before=$WORK/before-$PRANK_OUT.ppm view ox oy ow oh
    log "the view is on $o; the focused output was $FOCUSED_AT_LAUNCH"
    local unfocused=$WORK/before-unfocused-$o.ppm
    if ! settle_to "$before" "$o" 4 && [ -e "$unfocused" ] &&
        [ "$(differing "$unfocused" "$WORK/now.ppm")" = 0 ]; then
        DIFF=0
        log "the frozen picture shows the terminal without the keyboard, as GNOME's question left it"
        # The rest of the run is held to the look it froze.
        cp "$unfocused" "$before"
    fi
    keep "$WORK/now.ppm" "$1"
    check "frozen image identical to $o before the start ($DIFF differing pixels)" [ "$DIFF" = 0 ]
    view=$(view_json Stillo)
    read -r ox oy ow oh <<<"$(output_box "$o")"
    check "view titled exactly 'Stillo', full screen on $o (got $(echo "$view" |
        jq -c '{name, fullscreen_mode, rect}'))" [ "$(echo "$view" | jq --argjson x "$ox" \
        --argjson y "$oy" --argjson w "$ow" --argjson h "$oh" '.name == "Stillo" and
        .fullscreen_mode == 1 and .rect == {x: $x, y: $y, width: $w, height: $h}')" = true ]
    check "the view has the keyboard focus" [ "$(echo "$view" | jq .focused)" = true ]
    [ ${#OUTPUTS[@]} -gt 1 ] && check_others_live
}

# Another output is not covered: a new wallpaper there shows, while the
# prank's output keeps the frozen picture.
check_others_live() {
    local o changed
    for o in "${OUTPUTS[@]}"; do
        [ "$o" = "$PRANK_OUT" ] && continue
        wallpaper "${PIXELS[$o]}" 99 "$SESSION_DIR/home/other.png"
        chown "$SESSION_USER" "$SESSION_DIR/home/other.png" 2>/dev/null
        output_wallpaper "$o" "$SESSION_DIR/home/other.png"
        sleep 1
        shot "$o" "$WORK/live.ppm"
        keep "$WORK/live.ppm" "other-output-live"
        changed=$(differing "$WORK/before-$o.ppm" "$WORK/live.ppm")
        check "$o stays live: a new wallpaper shows there ($changed pixels changed)" is "changed > 1000"
        settle_to "$WORK/before-$PRANK_OUT.ppm" "$PRANK_OUT" 2
        check "$PRANK_OUT keeps the frozen picture meanwhile ($DIFF differing)" [ "$DIFF" = 0 ]
        output_wallpaper "$o"
    done
}

# Every other key and every click changes nothing and ends nothing.
check_swallowed() {
    local ox oy ow oh
    read -r ox oy ow oh <<<"$(output_box "$PRANK_OUT")"
    local chords=(a z q 0 5 9 space Return Tab BackSpace Escape Escape
        F2 F3 F4 F5 F6 F7 F8 F11 F12 shift+a ctrl+c ctrl+q ctrl+w alt+x alt+F4 super+q) c mine=()
    # What the compositor binds never reaches a client (GNOME's alt+F4).
    for c in "${chords[@]}"; do
        [[ " ${COMPOSITOR_BINDINGS:-} " == *" $c "* ]] || mine+=("$c")
    done
    keys "${mine[@]}"
    click $((ox + ow / 2)) $((oy + oh / 2)) left right middle left left
    click $((ox + 5)) $((oy + 5)) left
    sleep 0.5
    check "program still runs after other keys, Escape and clicks" alive
    settle_to "$WORK/before-$PRANK_OUT.ppm" "$PRANK_OUT" 2
    check "other keys and clicks change no pixel ($DIFF differing)" [ "$DIFF" = 0 ]
    check "still full screen and focused" \
        [ "$(view_json Stillo | jq '.fullscreen_mode == 1 and .focused')" = true ]
}

# F9 (with the given chord) opens one modal box; the commands do not reach
# the prank while it is open; Return dismisses it and the picture is back.
check_about() { # CHORD
    local box="" n ox oy scale
    keys "$1"
    for _ in $(seq 100); do
        box=$(view_json 'Stillo!')
        [ -n "$box" ] && [ "$(echo "$box" | jq .visible)" = true ] && break
        sleep 0.05
    done
    check "$1 opens a box titled 'Stillo!'" [ -n "$box" ]
    [ -n "$box" ] || return
    log "the box: $(echo "$box" | jq -c '{type, rect, focused, shell}')"
    # Drawn as the active window, as on every desktop: the compositor gave
    # it the keyboard (a little later than it showed it, on sway).
    for _ in $(seq 40); do
        [ "$(echo "$box" | jq .focused)" = true ] && break
        sleep 0.05
        box=$(view_json 'Stillo!')
    done
    check "the box has the keyboard focus" [ "$(echo "$box" | jq .focused)" = true ]
    sleep 0.7
    # What the box drew: the message text and button, not one colour.
    read -r ox oy _ _ <<<"$(output_box "$PRANK_OUT")"
    scale=$(scale_of "$PRANK_OUT")
    shot "$PRANK_OUT" "$WORK/box.ppm"
    convert "$WORK/box.ppm" -crop "$(echo "$box" | jq -r --argjson x "$ox" --argjson y "$oy" \
        --argjson s "$scale" '.rect | "\(.width * $s | round)x\(.height * $s | round)+\((.x - $x) * $s | round)+\((.y - $y) * $s | round)"')" \
        +repage "$WORK/box.png"
    keep "$WORK/box.png" about-box
    local colours
    colours=$(convert "$WORK/box.png" -format '%k' info:)
    check "the box shows its text ($colours colours)" [ "$colours" -gt 8 ]
    keys F9 F1
    sleep 1.5
    n=$(view_count 'Stillo!')
    check "F9 and F1 do not reach the prank while the box is open ($n boxes)" \
        is "n == 1 && $(alive && echo 1 || echo 0)"
    keys Return
    for _ in $(seq 60); do
        [ -z "$(view_json 'Stillo!')" ] && break
        sleep 0.05
    done
    check "Return dismisses the box" [ -z "$(view_json 'Stillo!')" ]
    check "the prank goes on after the box" alive
    settle_to "$WORK/before-$PRANK_OUT.ppm" "$PRANK_OUT" 3
    check "after the box the picture is the desktop again ($DIFF differing)" [ "$DIFF" = 0 ]
}

# Whether a screenshot shows the caption and nothing else new: what differs
# from BEFORE is a caption-sized box. Not a frame before the paint, nor one
# after the view has gone.
shows_caption() { # BEFORE SHOT SCALE
    local w h
    read -r w h _ _ <<<"$(convert "$1" "$2" -compose difference -composite \
        -colorspace gray -threshold 0 -format '%@' info: | tr 'x+' '  ')"
    is "w > 0 && h > 0 && !(w == 1 && h == 1)" && holds "$w < 220 * $3 && $h < 60 * $3"
}

# Presses CHORD and screenshots OUTPUT until one shows the caption, kept in
# FILE, while the program runs. Sets t_sent and t_key (before and after the
# key was sent), the span c0..c1 the caption surely appeared in and e0, the
# last moment it was surely still there (c0 empty if it was never seen).
# A session may bring its own (GNOME's screenshots are slow).
declare -F caption_shot >/dev/null || caption_shot() { # CHORD OUTPUT BEFORE FILE
    local give_up t_shot prev sender
    t_sent=$(now)
    # Shots start while the key is being sent: on a busy machine sending
    # it (a new process) can take as long as the caption lasts.
    rm -f "$WORK/t_key"
    { keys "$1"; now >"$WORK/t_key"; } &
    sender=$!
    # Each moment as the span it surely lies in (see check_caption_timing).
    # No process but the shot and its comparison per turn.
    prev=$t_sent
    give_up=$(( ${EPOCHREALTIME/[.,]/} + 15000000 ))
    local shots=0
    while alive && (( ${EPOCHREALTIME/[.,]/} < give_up )); do
        stamp t_shot
        shot "$2" "$4" || continue
        stamp c1
        shots=$((shots + 1))
        if ! cmp -s "$3" "$4" && shows_caption "$3" "$4" "$(scale_of "$2")"; then
            c0=$prev e0=$t_shot
            break
        fi
        prev=$t_shot
    done
    while [ -n "$c0" ] && alive; do
        stamp t_shot
        shot "$2" "$WORK/still.ppm" && cmp -s "$4" "$WORK/still.ppm" || break
        e0=$t_shot
    done
    wait "$sender"
    t_key=$(cat "$WORK/t_key" 2>/dev/null || now)
    log "$shots shots after $1, the last from $(calc "$t_shot - $t_sent") s after it was sent" \
        "(sent in $(calc "$t_key - $t_sent") s)"
}

# F1 (with the given chord): the blue caption appears centred, then the
# program ends with status 255 a second later.
check_f1() { # CHORD
    local o=$PRANK_OUT before=$WORK/before-$PRANK_OUT.ppm t_sent t_key c0="" c1 e0 scale
    scale=$(scale_of "$o")
    caption_shot "$1" "$o" "$before" "$WORK/f1.ppm"
    await_exit 10
    check "$1 ends the program with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    check "the caption was seen before the end" [ -n "$c0" ]
    [ -n "$c0" ] || return
    keep "$WORK/f1.ppm" caption
    check_caption_timing "$t_sent" "$t_key" "$c0" "$c1" "$e0" "$T_EXIT"

    # Where the picture changed, and to what.
    local box bw bh bx by cx cy pw ph
    box=$(convert "$before" "$WORK/f1.ppm" -compose difference -composite \
        -colorspace gray -threshold 0 -format '%@' info:)
    check_caption_pixels "$WORK/f1.ppm" "$before" "$box" "$scale"
    read -r pw ph <<<"$(echo "${PIXELS[$o]}" | tr x ' ')"
    cx=$((2 * bx + bw)); cy=$((2 * by + bh))   # twice the centre
    # The ink of "Stillo!" sits a little off its text extent, more so at scale.
    check "caption centred horizontally on $o (2x centre $cx vs $pw)" \
        holds "$cx - $pw >= -6 * $scale && $cx - $pw <= 6 * $scale"
    check "caption centred vertically on $o (2x centre $cy vs $ph)" \
        holds "$cy - $ph >= -6 * $scale - 4 && $cy - $ph <= 6"
    # The size goes by the output's device pixels, as on Windows, and is
    # drawn at its scale: "Stillo!" at 24 pt stands 24-26 px a unit high in
    # DejaVu Sans, at 20 pt 20-22.
    local points=20
    [ "$pw" -ge 1300 ] && points=24
    log "caption ink ${bw}x${bh} px at scale $scale on $pw px: $(calc "$bh / $scale" | cut -c1-5) px a unit"
    check "the caption is drawn at $points pt for $pw px, at scale $scale (ink ${bh} px high)" \
        holds "$bh >= $points * 0.965 * $scale && $bh <= $points * 1.13 * $scale"
}

# One complete run: start, frozen picture, keys and clicks, about box, F1.
full_run() { # F1_CHORD F9_CHORD... (LAUNCH_ENV holds the program's VAR=VALUE words)
    local f1=$1; shift
    shoot_all before
    keep "$WORK/before-${OUTPUTS[0]}.ppm" before
    [ -n "${ASKS_FIRST:-}" ] && shoot_unfocused
    FOCUSED_AT_LAUNCH=$(focused_output)
    check "the program opens its full-screen view" launch "${LAUNCH_ENV[@]}"
    if [ -z "$PRANK_OUT" ]; then
        await_exit 1
        log "status $STATUS; stderr: $(head -c 400 "$WORK/err.txt")"
        return
    fi
    log "full screen $(echo "$(now) - $T_LAUNCH" | bc) s after the start (seen by polling)"
    check_frozen during
    check_swallowed
    for chord in "$@"; do check_about "$chord"; done
    check_f1 "$f1"
    check "the program printed nothing (stdout $(wc -c <"$WORK/out.txt") bytes, stderr: $(head -c 300 "$WORK/err.txt"))" \
        quiet
}

# Runs the program where it has no way to copy the screen: it must end with
# status 255 and one line on stderr, without ever showing a window.
refusal_run() { # what
    local events_before rc lines took start
    events_before=$(wc -l < "$SESSION_DIR/window-events")
    start=$(now)
    launch "${LAUNCH_ENV[@]}"
    await_exit 20
    took=$(echo "$T_EXIT - $start" | bc)
    lines=$(wc -l < "$WORK/err.txt")
    log "$1: status $STATUS after $took s; stderr: $(cat "$WORK/err.txt")"
    check "$1: ends with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    check "$1: ends within 10 s" [ "$(echo "$took < 10" | bc)" = 1 ]
    check "$1: exactly one line on stderr (got $lines)" one_line
    check "$1: nothing on stdout" [ ! -s "$WORK/out.txt" ]
    sleep 0.3
    check "$1: no window was ever shown ($(tail -n +$((events_before + 1)) "$SESSION_DIR/window-events" |
        jq -r '.change + ":" + (.container.name // "")' | tr '\n' ' '))" \
        [ "$(tail -n +$((events_before + 1)) "$SESSION_DIR/window-events" | jq -s 'map(select(.change == "new")) | length')" = 0 ]
}

# --- cases -----------------------------------------------------------------

UPROG=""
LAUNCH_ENV=(GDK_BACKEND=wayland)
case "$CASE" in
native_1366)
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    full_run F1 F9 shift+F9
    ;;
native_1920)
    session_start 1920x1080
    UPROG=$(user_copy "$PROG")
    dress_desktop
    full_run ctrl+F1 F9 alt+F9
    ;;
scale2)
    # A scaled output: the picture stays pixel for pixel at device resolution.
    session_start 2732x1536@2
    UPROG=$(user_copy "$PROG")
    dress_desktop
    full_run F1 F9
    ;;
fractional)
    # A 1920x1080 output at 125 %, then at 150 %. GTK 3 draws at 2 there,
    # and the compositor would resample its window to the output: the
    # picture shows through a subsurface in the output's device pixels
    # instead. The caption goes by those 1920 pixels (24 pt), drawn at the
    # output's scale. Last the Screenshot portal at 150 %, whose picture is
    # in device pixels where GTK says 2 (it was refused). A session for
    # each scale: set while sway runs, the wallpaper shows stretched until
    # swaybg draws it again, which a busy machine leaves until after the
    # desktop has looked still for a while.
    rm -f /tmp/out.png
    for scale in 1.25 1.5; do
        session_stop
        SESSION_PORTAL=$([ "$scale" = 1.5 ] && echo 1) session_start "1920x1080@$scale"
        UPROG=$(user_copy "$PROG")
        dress_desktop
        keep_in "$scale"
        full_run F1 F9
    done
    keep_in portal-1.5
    LAUNCH_ENV+=(STILLO_CAPTURE=portal)
    full_run ctrl+F1
    rm -f /tmp/out.png
    ;;
dual_focus_left|dual_focus_right|dual_same_focus_right)
    # Two outputs, the person working on one of them with a window on each.
    # The view goes where the keyboard is, shows that output's picture, and
    # leaves the other live; no key reaches the person's windows. Outputs of
    # one size leave the window's size no clue to which one it is on.
    if [ "$CASE" = dual_same_focus_right ]; then
        session_start 1366x768,1366x768
    else
        session_start 1366x768,1024x768
    fi
    UPROG=$(user_copy "$PROG")
    dress_desktop
    [ "$CASE" = dual_focus_left ] || sway_msg focus output HEADLESS-2 >/dev/null
    place_witnesses "$(focused_output)"
    full_run F1 F9
    check "the view went to the output that had the focus ($PRANK_OUT, focus was on $FOCUSED_AT_LAUNCH)" \
        [ "$PRANK_OUT" = "$FOCUSED_AT_LAUNCH" ]
    check_witnesses
    ;;
portal|portal_dual_focus_right)
    # The Screenshot portal (xdg-desktop-portal-wlr) in place of screencopy.
    # Its picture holds the whole layout, every output. It writes a fixed
    # file, /tmp/out.png: one left by another user would block it.
    rm -f /tmp/out.png
    if [ "$CASE" = portal ]; then
        SESSION_PORTAL=1 session_start 1366x768
    else
        SESSION_PORTAL=1 session_start 1366x768,1024x768
    fi
    UPROG=$(user_copy "$PROG")
    dress_desktop
    if [ "$CASE" != portal ]; then
        sway_msg focus output HEADLESS-2 >/dev/null
        place_witnesses HEADLESS-2
    fi
    as_user dbus-monitor --session \
        "type='method_call',interface='org.freedesktop.portal.Screenshot'" >"$WORK/portal-calls" 2>&1 &
    sleep 0.3
    LAUNCH_ENV+=(STILLO_CAPTURE=portal)
    full_run F1 F9
    [ "$CASE" = portal ] || check_witnesses
    calls=$(grep -c 'member=Screenshot' "$WORK/portal-calls")
    check "the program asked the Screenshot portal ($calls calls)" [ "$calls" -ge 1 ]
    [ -e /tmp/out.png ] && log "the portal's file /tmp/out.png is still there after the run"
    rm -f /tmp/out.png
    ;;
xwayland)
    # GDK_BACKEND=x11 in a Wayland session: an X root-window copy comes back
    # black here. The program shows the right picture or refuses.
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    shoot_all before
    FOCUSED_AT_LAUNCH=$(focused_output)
    LAUNCH_ENV=(GDK_BACKEND=x11)
    # Any picture the program shows is watched from the start for black,
    # until it has shown its view for five screenshots, ended, or 30 s passed.
    blackest=0
    shown=0
    start_program "${LAUNCH_ENV[@]}"
    give_up=$(( $(date +%s) + 30 ))
    while alive && [ "$(date +%s)" -lt "$give_up" ] && [ "$shown" -lt 5 ]; do
        [ "$(view_json Stillo | jq '.fullscreen_mode == 1')" = true ] && shown=$((shown + 1))
        shot HEADLESS-1 "$WORK/x.ppm"
        b=$(black_share "$WORK/x.ppm")
        [ "$(echo "$b > $blackest" | bc)" = 1 ] && { blackest=$b; cp "$WORK/x.ppm" "$WORK/blackest.ppm"; }
    done
    [ -e "$WORK/blackest.ppm" ] && keep "$WORK/blackest.ppm" blackest
    check "no black picture shown (largest black share of the screen $blackest)" \
        [ "$(echo "$blackest < 0.05" | bc)" = 1 ]
    if alive && [ "$(view_json Stillo | jq '.fullscreen_mode == 1')" = true ]; then
        log "the program shows its view through XWayland ($(view_json Stillo | jq -r .shell))"
        PRANK_OUT=$(view_output Stillo)
        check_frozen during
        check_swallowed
        check_about F9
        check_f1 F1
    else
        await_exit 20
        lines=$(wc -l < "$WORK/err.txt")
        log "the program refused: status $STATUS, stderr: $(cat "$WORK/err.txt")"
        check "it ends with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
        check "exactly one line on stderr (got $lines)" one_line
        check "no view was left on screen" [ -z "$(view_json Stillo)" ]
    fi
    ;;
no_route)
    # No screencopy (the program is told to skip it) and no portal on the bus.
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    LAUNCH_ENV+=(STILLO_CAPTURE=portal)
    refusal_run "no screencopy, no portal"
    ;;
gnome_1366)
    # GNOME Shell has no screencopy: the picture comes through the Screenshot
    # portal (xdg-desktop-portal-gnome), the permission granted. GNOME writes
    # it into the user's home; the program removes it after reading.
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    full_run F1 F9
    left=$(screenshots_left)
    check "no screenshot file left in the home folder ($left)" [ "$left" = 0 ]
    # GNOME's alt+F4 asks the window to close: that ends the run, as F1 does.
    check "the program opens its full-screen view again" launch "${LAUNCH_ENV[@]}"
    keys alt+F4
    await_exit 5
    check "GNOME's close (alt+F4) ends it with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    ;;
gnome_first_run)
    # No permission yet: GNOME asks the person in a dialog of its own and
    # keeps the answer. "Deny": the prank ends as when no route gives a
    # picture, and nothing is written. "Allow", after reading for a while:
    # the prank starts as usual.
    GNOME_ASK=1 session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    shoot_all before
    start_program "${LAUNCH_ENV[@]}"
    answer_when_asked Deny 1 &
    person=$!
    views=0
    while alive && [ "$(echo "$(now) - $T_LAUNCH < 20" | bc)" = 1 ]; do
        views=$((views + $(view_count Stillo)))
        sleep 0.2
    done
    await_exit 1
    wait "$person"
    log "denied: status $STATUS after $(echo "$T_EXIT - $T_LAUNCH" | bc) s; stderr: $(cat "$WORK/err.txt")"
    check "GNOME asked: its dialog was on screen" [ -s "$WORK/asked" ]
    [ -s "$WORK/asked" ] && keep "$WORK/asked.ppm" asked
    check "no view of the program was shown ($views seen)" [ "$views" = 0 ]
    check "denied, it ends with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    check "with one line on stderr saying so" grep -q 'not allowed' "$WORK/err.txt"
    check "GNOME keeps the answer ($(permission))" [ "$(permission)" = no ]
    check "nothing was written to the home folder" [ "$(screenshots_left)" = 0 ]
    # The person changes the answer back (GNOME's privacy settings), runs it
    # again and takes a while to read the question before "Allow".
    permission_store Delete screenshot screenshot >/dev/null
    answer_when_asked Allow 6 &
    person=$!
    ASKS_FIRST=1 full_run F1 F9
    wait "$person"
    check "GNOME keeps the answer ($(permission))" [ "$(permission)" = yes ]
    left=$(screenshots_left)
    check "no screenshot file left in the home folder ($left)" [ "$left" = 0 ]
    ;;
gnome_unanswered)
    # First run, and nobody answers GNOME's question: the prank stops waiting
    # before the portal gives up (25 s), closes the request and says so in
    # one line. What the question leaves on screen afterwards is measured:
    # GNOME decides whether a closed request takes its question away.
    GNOME_ASK=1 session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    shoot_all before
    as_user dbus-monitor --session "interface='org.freedesktop.portal.Request'" \
        "interface='org.freedesktop.portal.Screenshot'" >"$WORK/request-calls" 2>&1 &
    sleep 0.3
    start_program "${LAUNCH_ENV[@]}"
    await_exit 40
    log "unanswered: status $STATUS after $(echo "$T_EXIT - $T_LAUNCH" | bc) s; stderr: $(cat "$WORK/err.txt")"
    check "it ends with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    check "exactly one line on stderr" one_line
    check "saying the portal did not answer" grep -q 'did not answer in time' "$WORK/err.txt"
    # On the bus: the call, then our Close, and no answer of the portal's
    # before it (it gives up 25 s after it asks the person).
    asked=$(sed -n 's/^method call time=\([0-9.]*\) .*member=Screenshot$/\1/p' "$WORK/request-calls" | head -1)
    closed=$(sed -n 's/^method call time=\([0-9.]*\) .*member=Close$/\1/p' "$WORK/request-calls" | head -1)
    log "the request was closed $(echo "${closed:-0} - ${asked:-0}" | bc) s after the call"
    check "it closed the portal's request" [ -n "$closed" ]
    check "before the portal answered" \
        sh -c "! sed '/member=Close\$/q' '$WORK/request-calls' | grep -q 'member=Response'"
    check "nothing was written to the home folder" [ "$(screenshots_left)" = 0 ]
    # What stays on screen, 1 s and 11 s after the end.
    for wait in 1 10; do
        sleep "$wait"
        shot MON-0 "$WORK/after.ppm"
        left=$(differing "$WORK/before-MON-0.ppm" "$WORK/after.ppm")
        keep "$WORK/after.ppm" "after-$wait"
        log "$(echo "$(now) - $T_EXIT" | bc | cut -c1-4) s after the end: $left pixels differ from the desktop before"
    done
    log "the question is $([ "$left" -gt 20000 ] && echo "still" || echo "no longer") on screen"
    ;;
gnome_fractional)
    # GNOME with fractional scaling (mutter's scale-monitor-framebuffer,
    # what Ubuntu's switch turns on): one 1920x1080 monitor at 125 %, then
    # at 150 %, in one session. GTK 3 draws at 2 there and mutter would
    # scale the window down to the monitor; the portal's picture is in
    # device pixels.
    GNOME_FRACTIONAL=1 session_start 1920x1080
    UPROG=$(user_copy "$PROG")
    dress_desktop
    for scale in 1.25 1.5; do
        set_scale MON-0 "$scale"
        keep_in "$scale"
        full_run F1 F9
    done
    ;;
gnome_dual_focus_left|gnome_dual_focus_right)
    # GNOME with two virtual monitors, the person working on one of them
    # (pointer and keyboard there), a window of theirs on each: the view
    # shows the picture of the monitor it is on, and no key reaches them.
    session_start 1366x768,1024x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    if [ "$CASE" = gnome_dual_focus_left ]; then place_witnesses MON-0; else place_witnesses MON-1; fi
    full_run F1 F9
    # GNOME puts a window that is full screen from the start on the monitor
    # at the origin, wherever the person works; the keyboard goes with it.
    log "the view went to $PRANK_OUT; the person worked on $FOCUSED_AT_LAUNCH"
    check_witnesses
    ;;
kde_1366|kde_scale15)
    # KDE Plasma 5.27: the program installed with its menu entry takes its
    # picture through KWin's screenshot service, without the pointer, and
    # needs no ~/Pictures (this person has none). KWin asks nothing.
    if [ "$CASE" = kde_1366 ]; then session_start 1366x768; else session_start 1920x1080@1.5; fi
    UPROG=$(kde_install "$PROG")
    dress_desktop
    full_run F1 F9 shift+F9
    check "no ~/Pictures was needed or made" [ ! -e "$SESSION_DIR/home/Pictures" ]
    pointer_run "${OUTPUTS[0]}"
    check "the picture holds no pointer: the person's live pointer moves over it (differing only near it: $POINTER_NEAR_Q)" \
        [ "$POINTER_NEAR_Q" = yes ]
    # KWin's close (alt+F4) asks the window to close: that ends the run.
    check "the program opens its full-screen view again" launch "${LAUNCH_ENV[@]}"
    keys alt+F4
    await_exit 5
    check "KWin's close (alt+F4) ends it with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    ;;
kde_dual_focus_left|kde_dual_focus_right_scale15)
    # Two outputs, the person working on one (pointer and keyboard there)
    # with a window on each: KWin opens the view on that output, which shows
    # that output's picture and leaves the other live.
    if [ "$CASE" = kde_dual_focus_left ]; then
        session_start 1366x768,1366x768
    else
        session_start 1920x1080@1.5,1920x1080@1.5
    fi
    UPROG=$(kde_install "$PROG")
    dress_desktop
    if [ "$CASE" = kde_dual_focus_left ]; then place_witnesses "${OUTPUTS[0]}"; else place_witnesses "${OUTPUTS[1]}"; fi
    full_run F1 F9
    check "the view went to the output the person worked on ($PRANK_OUT, the focus was on $FOCUSED_AT_LAUNCH)" \
        [ "$PRANK_OUT" = "$FOCUSED_AT_LAUNCH" ]
    check_witnesses
    ;;
kde_portal)
    # Installed without its menu entry (copied by hand): KWin keeps its
    # service from the program, and KDE's Screenshot portal is the way.
    # That portal saves its picture into ~/Pictures and fails without it.
    SESSION_PORTAL=1 session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    kde_refusal_run "without ~/Pictures"
    check "the line gives KWin's and the portal's reasons" \
        grep -q 'kwin: .*menu entry.*portal: .*Pictures' "$WORK/err.txt"
    as_user mkdir "$SESSION_DIR/home/Pictures"
    # The portal's picture holds the pointer: the screen is compared as the
    # person sees it, pointer and all.
    KDE_SHOT_POINTER=1 full_run F1 F9
    check "no picture left in ~/Pictures ($(ls "$SESSION_DIR/home/Pictures"))" \
        [ -z "$(ls "$SESSION_DIR/home/Pictures")" ]
    # KDE's portal draws the pointer into its picture: the live pointer is
    # hidden over the view, and the pointer seems frozen with the desktop.
    pointer_run "${OUTPUTS[0]}"
    check "the person sees one pointer, frozen where it was ($POINTER_STILL px)" [ "$POINTER_STILL" = 0 ]
    ;;
kde_start|kde_start_dual_scale15)
    # The start as a person sees it: every frame KWin paints that a
    # screenshot catches, from the launch until the view has stood a
    # while, is the desktop as it was. KWin animates a new window as on a
    # person's GPU (its Scale effect: from 80 % and transparent, 200 ms),
    # and the window that loses the keyboard to the view redraws inactive.
    # The shots are of a band across the person's window, whose title bar
    # and text cursor show the keyboard going. At 1.5 the view, and what
    # hides its opening, must hold the output's own pixels, on either
    # output.
    case $CASE in
    kde_start) session_start 1366x768 ;;
    *) session_start 1920x1080@1.5,1920x1080@1.5 ;;
    esac
    UPROG=$(kde_install "$PROG")
    dress_desktop
    read -r top height <<<"$(view_json desk | jq -r '.rect | "\(.y) \(.height)"')"
    kwin band "${OUTPUTS[0]}" "$top" "$height" > "$WORK/focused.ppm"
    kwin unfocus; sleep 0.5
    kwin band "${OUTPUTS[0]}" "$top" "$height" > "$WORK/unfocused.ppm"
    keep "$WORK/unfocused.ppm" person-window-without-the-keyboard
    lost=$(differing "$WORK/focused.ppm" "$WORK/unfocused.ppm")
    check "the band shows the person's window losing the keyboard ($lost px)" [ "$lost" -gt 0 ]
    # A screenshot catches one frame in three to six; three starts.
    for start in 1 2 3; do
        kwin focus desk; sleep 0.5
        as_user mkdir "$SESSION_DIR/home/frames-$start"
        read -r shots differing pid shown <<<"$(kwin watch "${OUTPUTS[0]}" "$top" "$height" 2 \
            "$SESSION_DIR/home/frames-$start" env GDK_BACKEND=wayland "$UPROG")"
        check "start $start: the view comes full screen (after $shown ms)" [ "$shown" -gt 0 ]
        first=$(find "$SESSION_DIR/home/frames-$start" -name '*.ppm' | sort | head -n 1)
        [ -n "$first" ] && keep "$first" "start-$start-first-differing-frame-$(basename "$first" .ppm)ms"
        check "start $start: no frame differs from the desktop ($differing of $shots shots)" [ "$differing" = 0 ]
        check "start $start: the view has the keyboard" [ "$(view_json Stillo | jq .focused)" = true ]
        end_watched "$start" "$pid"
    done
    ;;
gnome_start)
    # The start with GNOME's animations on, as on a person's GPU (the
    # shell turns them off where it renders in software, and so do the
    # other GNOME cases). GNOME tells the person that the screen is being
    # copied with a white flash, which must show. It opens every new
    # Wayland window by growing it from the bottom of the screen (150 ms),
    # and a Wayland client has no way to open otherwise: those frames are
    # counted and kept, not failed (docs/wayland.md). A frame of the flash
    # is the desktop whitened, no pixel of it darker.
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    setting org.gnome.desktop.interface enable-animations true
    check "the shell animates" [ "$(gnome_shell animate)" = true ]
    opening=0
    for start in 1 2 3; do
        focus_view desk
        frames=$SESSION_DIR/home/frames-$start
        as_user mkdir "$frames"
        # The bottom of the screen, where GNOME grows a window from.
        read -r shots differing pid shown <<<"$(gnome_shell watch 0 "$(( ${PIXELS[MON-0]#*x} - 100 ))" \
            "${PIXELS[MON-0]%x*}" 100 2 "$frames" env GDK_BACKEND=wayland "$UPROG")"
        check "start $start: the view comes full screen (after $shown ms)" [ "$shown" -gt 0 ]
        flash=0
        [ "$differing" = 0 ] || keep "$frames/ref.png" "start-$start-desktop"
        for f in "$frames"/[0-9]*.png; do
            [ -e "$f" ] || continue
            darker=$(convert "$frames/ref.png" "$f" -alpha off -compose minus_src -composite -separate \
                -evaluate-sequence max -threshold 2% -format '%[fx:round(mean*w*h)]' info:)
            if [ "$darker" = 0 ]; then flash=$((flash + 1)); continue; fi
            opening=$((opening + 1))
            keep "$f" "start-$start-opening-$(basename "$f" .png)ms-$darker-px-darker"
        done
        check "start $start: GNOME's flash shows the screen being copied ($flash of $shots shots)" \
            [ "$flash" -gt 0 ]
        check "start $start: the view has the keyboard" [ "$(view_json Stillo | jq .focused)" = true ]
        end_watched "$start" "$pid"
    done
    log "GNOME opening the view: $opening frames caught in 3 starts"
    ;;
kde_no_opengl)
    # KWin composites without OpenGL where it finds no GPU it can use (a
    # virtual machine without 3D): then it has no screenshot service, and
    # KDE's portal, which asks KWin, fails too. The program says so in one
    # line. KWin 5.27 is told so; KWin 6 (Debian 13, tests/wayland/kde6.sh)
    # finds it by itself on this machine, which has no DRM device: its
    # virtual backend renders with OpenGL only on a DRM render node.
    case "$(kwin_wayland_version)" in
    *:5.*) KDE_COMPOSE=Q SESSION_PORTAL=1 session_start 1366x768 ;;
    *) SESSION_PORTAL=1 session_start 1366x768
       log "KWin, asked for OpenGL: $(grep -m1 'compositor not supported' "$SESSION_DIR/kwin.log")" ;;
    esac
    check "KWin composites without OpenGL, without its screenshot service ($KWIN_COMPOSITES)" \
        [ "$KWIN_COMPOSITES" = "QPainter, without a screenshot service" ]
    UPROG=$(kde_install "$PROG")
    as_user mkdir "$SESSION_DIR/home/Pictures"
    dress_desktop
    kde_refusal_run "KWin without OpenGL"
    check "the line gives KWin's and the portal's reasons" \
        grep -q 'kwin: no KWin screenshot service; portal: ' "$WORK/err.txt"
    ;;
repeat10)
    # Each start copies the screen afresh and ends on the first F1.
    session_start 1366x768
    UPROG=$(user_copy "$PROG")
    dress_desktop
    shoot_all before
    ended=0
    for i in $(seq 10); do
        if launch "${LAUNCH_ENV[@]}"; then
            settle_to "$WORK/before-$PRANK_OUT.ppm" "$PRANK_OUT" 4 || log "run $i: $DIFF pixels differ"
            [ "$DIFF" = 0 ] || keep "$WORK/now.ppm" "run-$i"
            keys F1
            await_exit 5
            if [ "$STATUS" = 255 ] && [ "$DIFF" = 0 ]; then ended=$((ended + 1)); else log "run $i: status $STATUS"; fi
        else
            # The next runs would each wait as long for a view.
            await_exit 1
            log "run $i: no view; status $STATUS; stderr: $(head -c 400 "$WORK/err.txt")"
            break
        fi
    done
    check "10 runs each froze the picture and ended on the first F1 ($ended did)" [ "$ended" = 10 ]
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac

end_case
