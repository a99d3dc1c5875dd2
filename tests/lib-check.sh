# shellcheck shell=bash
# What every end-to-end harness here shares, sourced first: how checks are
# told and counted, the clock, and waiting for the program under test to
# end. The harness sets CASE, FAILS, WORK and APP_PID and defines alive();
# its program's subshell writes WORK/rc and WORK/end when the program ends.

log()  { echo "[$CASE] $*"; }
fail() { echo "[$CASE] FAIL: $*"; FAILS=$((FAILS + 1)); }
# Its status is the command's: a step that needs what a check looked for
# (the program's window) is skipped when it failed.
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then log "ok: $what"; else fail "$what"; return 1; fi
}
# Arithmetic condition, for checks on several numbers at once.
is() { (( $1 )); }
# The clock, read by bash itself: a loop that watches for a second-long
# caption cannot spend a process on each reading on a busy machine.
now() { echo "${EPOCHREALTIME/,/.}"; }
stamp() { printf -v "$1" %s "${EPOCHREALTIME/,/.}"; }   # stamp NAME: NAME=$(now), no subshell
# Decimal arithmetic and comparison: calc EXPR prints it, holds EXPR is true
# when it is not 0.
calc() { echo "$1" | bc -l; }
holds() { [ "$(calc "$1")" = 1 ]; }

# Waits up to SECONDS for this shell's background jobs to end, then ends
# those left for good: one that ignores its TERM must not hold a case
# until CTest's timeout.
reap_jobs() { # SECONDS
    local left
    for _ in $(seq $(( $1 * 10 ))); do
        left=$(jobs -pr)
        [ -n "$left" ] || break
        sleep 0.1
    done
    left=$(jobs -pr)
    if [ -n "$left" ]; then
        log "still running $1 s after the end, ended for good: $(ps -o comm= -p "${left//$'\n'/,}" | tr '\n' ' ')"
        # shellcheck disable=SC2086
        kill -9 $left 2>/dev/null
    fi
    wait 2>/dev/null
}

# Waits for the program to end; sets STATUS (or "timeout", then it is
# killed) and T_EXIT.
await_exit() { # TIMEOUT_SECONDS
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

# What F1 changed, cut out of a screenshot: BOX (WxH+X+Y, device pixels)
# holds pure blue ink, is caption-sized and has no black box behind it.
# Sets bw bh bx by from BOX; a zoomed copy is kept.
check_caption_pixels() { # SHOT BEFORE BOX SCALE
    local blue black_new
    read -r bw bh bx by <<<"$(echo "$3" | tr 'x+' '  ')"
    convert "$1" -crop "$3" +repage "$WORK/caption.png"
    convert "$WORK/caption.png" -scale 400% "$KEEP/caption-zoom.png"
    blue=$(convert "$WORK/caption.png" -alpha off -fill black +opaque 'rgb(0,0,255)' \
        -fill white -opaque 'rgb(0,0,255)' -format '%[fx:round(mean*w*h)]' info:)
    black_new=$(convert "$WORK/caption.png" \( "$2" -crop "$3" +repage \) -alpha off \
        -fx '(u.r+u.g+u.b==0 && v.r+v.g+v.b>0) ? 1 : 0' -format '%[fx:round(mean*w*h)]' info: |
        tail -n 1)   # ImageMagick 7 (Debian 13) puts a line before it
    log "changed area ${bw}x${bh}+${bx}+${by}, $blue pure blue pixels, $black_new new black pixels"
    check "only the caption area changed (${bw}x${bh})" holds "$bw < 220 * $4 && $bh < 60 * $4"
    check "the caption is drawn in pure blue ($blue pixels)" [ "$blue" -gt 60 ]
    check "no black box behind the caption" [ "$black_new" = 0 ]
}

# The caption's timing, judged from what was seen. A screenshot or a frame
# shows the screen at some moment between its start and its end, so each
# moment is known as a span, and a busy machine only widens the spans: a
# bound fails only when every moment in them breaks it, that is, when the
# program is to blame, not a late screenshot.
#   SENT  just before the key was sent; KEY: just after
#   C0 C1 the caption appeared after C0 and by C1
#   E0 E1 the window went away after E0, and by E1 the program had ended
# ORDER_ONLY (for a runner whose caption shows once the wait is over) checks
# only the wait's lower bound.
check_caption_timing() { # SENT KEY C0 C1 E0 E1 [ORDER_ONLY]
    local sent=$1 key=$2 c0=$3 c1=$4 e0=$5 e1=$6
    holds "$c0 < $sent" && c0=$sent   # nothing shows before the key
    log "$(printf 'caption between %.3f and %.3f s after the key (sent in %.3f s); end %.3f to %.3f s after the caption' \
        "$(calc "$c0 - $sent")" "$(calc "$c1 - $sent")" "$(calc "$key - $sent")" "$(calc "$e0 - $c1")" "$(calc "$e1 - $c0")")"
    check "the program ends at least one second after the key" holds "$e1 - $sent >= 1"
    [ -n "${7:-}" ] && return
    check "the caption shows within 0.8 s of the key" holds "$c0 - $key < 0.8"
    check "the program ends about one second after the caption" \
        holds "$e1 - $c0 > 0.6 && $e0 - $c1 < 2.5"
}

# Ends the case: status 1 when any check failed. KEEP holds the screenshots.
end_case() {
    if [ "$FAILS" -gt 0 ]; then
        log "$FAILS check(s) failed; screenshots in $KEEP"
        exit 1
    fi
    log "all checks passed; screenshots in $KEEP"
}
