# shellcheck shell=bash
# F1 in the end-to-end harness, sourced by tests/e2e.sh after
# tests/lib-prank.sh: the caption, when it showed and when the window went.
# Where the frame watcher runs, those moments come from its frames' own
# times and the caption's pixels from its frames; elsewhere from
# screenshots. Either way each moment is known as a span (see
# check_caption_timing in tests/lib-check.sh), so a late screenshot or a
# starved watcher on a busy machine widens a span instead of failing a case.

# From a finished watch of the prank's WINDOW (its frame TOPLEVEL): "C0 C1 E0 E1 SEQ BOX", the caption showed after C0 and
# by C1 (the frames either side of its first one), the window went after E0
# and by E1 (the frames either side of its unmap, or "-" for E1 when the
# watch saw no unmap), SEQ a kept frame showing the caption ("-" if none)
# and BOX where it differs, WxH+X+Y.
# Prints nothing when no frame after F1 differed.
caption_in_frames() { # WATCH_DIR WINDOW TOPLEVEL
    local kept
    kept=$(cd "$1/frames" && ls frame-*.ppm 2>/dev/null | sed 's/frame-0*\([0-9]*\).ppm/\1/' | tr '\n' ' ')
    awk -v kept="$kept" -v pw="$(printf '0x%x' "$2")" -v pt="$(printf '0x%x' "$3")" '
    FNR == NR { if ($3 == "f1") f1 = $2; next }
    $1 == "F" && $4 > f1 { n++; q[n] = $2; t0[n] = $3; t1[n] = $4; s[n] = $5; px[n] = $6; b[n] = $7; next }
    $1 == "E" && $4 != "map" && ($5 == pw || $5 == pt) && $2 >= f1 && gone == "" { gone = $3; gone_t = $2 }
    END {
        split(kept, k, " "); for (j in k) keep[k[j]] = 1
        for (i = 1; i <= n && px[i] == 0; i++) ;
        if (i > n) exit
        c0 = i > 1 ? t0[i - 1] : f1
        e0 = t0[i]; e1 = "-"; seq = "-"; box = "-"
        for (j = i; j <= n; j++) {
            if (gone != "" && s[j] > gone) { e1 = t1[j] < gone_t ? t1[j] : gone_t; break }
            if (gone == "" && px[j] == 0) { e1 = t1[j]; break }
            e0 = t0[j]
            if (px[j] && q[j] in keep) { seq = q[j]; box = b[j] }
        }
        if (e1 == "-" && gone != "") e1 = gone_t
        printf "%s %s %s %s %s %s\n", c0, t1[i], e0, e1, seq, box
    }' "$1/marks" "$1/log"
}

# F1 (with the given chord): the blue caption appears centred, then the
# program ends with status 255 a second later. Sets INK to "width height".
# Where no watch runs, the frame watcher watches F1 alone: a screenshot of a
# large screen, or on a busy machine, can take longer than the caption stays.
check_f1() { # BEFORE CHORD
    local t_sent t_key t_shot prev c0="" c1 e0="" e1="" seen="" give_up top box=""
    local caption=$WORK/f1.xwd
    top=$(toplevel_of "$PRANK")
    [ -n "$WATCH_PID" ] || watch_start slow_ok
    # Its phases need the window, to know when it went.
    mark window "$PRANK" "$top"
    mark f1
    # The frames after the key are kept however many came before.
    [ -n "$WATCH_PID" ] && kill -USR1 "$WATCH_PID"
    t_sent=$(now)
    xdotool key "$2"
    t_key=$(now)
    if [ -z "$WATCH_PID" ]; then
        # Screenshots until one shows the caption, then while it stays.
        prev=$t_sent
        give_up=$(calc "$(now) + 15")
        while alive && holds "$(now) < $give_up"; do
            t_shot=$(now)
            shot "$caption" || continue
            c1=$(now)
            if [ "$(differing "$1" "$caption")" != 0 ]; then
                c0=$prev e0=$t_shot seen="a screenshot"
                break
            fi
            prev=$t_shot
        done
        while [ -n "$seen" ] && alive; do
            t_shot=$(now)
            shot "$WORK/still.xwd" && cmp -s "$caption" "$WORK/still.xwd" || break
            e0=$t_shot
        done
    fi
    wait_exit 10
    e1=$T_EXIT
    check "$2 ends the program with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    if [ -n "$WATCH_PID" ]; then
        watch_stop
        local f0 f1 g0 g1 seq
        read -r f0 f1 g0 g1 seq box <<<"$(caption_in_frames "$WATCHED_DIR" "$PRANK" "$top")"
        if [ -n "$f0" ]; then
            c0=$f0 c1=$f1 e0=$g0 seen="the frame watcher"
            [ "$g1" != - ] && e1=$g1
            caption=""
            [ "$seq" = - ] || caption=$(printf '%s/frames/frame-%06d.ppm' "$WATCHED_DIR" "$seq")
        fi
    fi
    if [ -n "${E2E_NO_CAPTION:-}" ]; then
        log "caption not looked for here (${E2E_NO_CAPTION})"
        return
    fi
    check "the caption was seen before the end${seen:+ (by $seen)}" [ -n "$seen" ]
    [ -n "$seen" ] || return
    check_caption_timing "$t_sent" "$t_key" "$c0" "$c1" "$e0" "$e1" ${RUNNER:+order}
    check "a picture of the caption was kept" [ -n "$caption" ]
    [ -n "$caption" ] || return
    keep "$caption" "caption"

    # Where the screen changed, and what it changed to.
    local cx cy
    # The watcher noted where its frame differs; a screenshot is compared.
    [ -n "$box" ] || box=$(convert "$1" "$caption" -compose difference -composite \
        -colorspace gray -threshold 0 -format '%@' info:)
    if [ -n "$OTHER" ]; then
        local outside
        outside=$(differing "$1" "$caption" "$OTHER")
        check "nothing changed on the other monitor ($outside differing)" [ "$outside" = 0 ]
    fi
    check_caption_pixels "$caption" "$1" "$box" "$SCALE"
    cx=$((2 * bx + bw)); cy=$((2 * by + bh))   # twice the centre
    # Ink and text extent differ a little: "Stillo!" has no descender.
    local mx=$((2 * PX + PW)) my=$((2 * PY + PH))
    check "caption centred horizontally on the primary monitor (2x centre $cx vs $mx)" \
        is "cx - mx >= -6 && cx - mx <= 6"
    check "caption centred vertically on the primary monitor (2x centre $cy vs $my)" \
        is "cy - my >= -6 * SCALE - 4 && cy - my <= 6"
    INK="$bw $bh"
}
