# shellcheck shell=bash
# The frame watcher in the end-to-end harness, sourced by tests/e2e.sh.
#
# tests/framewatch.c grabs the whole screen about once a millisecond from
# before the launch to the end of the run and logs every frame that differs
# from the desktop it saw before; the harness leaves marks (mark NAME ...)
# at each step. Afterwards the log is cut into phases at the marks and at
# the windows' own map and unmap events, and each phase has a rule:
#
#   before launch                 nothing differs (else the desktop was not quiet)
#   launch -> window up + 1 s     nothing differs
#   window up + 1 s -> F9 or F1   nothing differs
#   F9 -> the box is unmapped     only inside the box: its window rectangle
#                                 with the window manager's frame (and 24 px
#                                 about it for a compositor's shadow)
#   box unmapped -> repainted     only inside the box, for at most 0.5 s
#   repainted -> next F9 or F1    nothing differs
#   F1 -> the window is unmapped  only inside the caption's rectangle, at most
#                                 220 x 60 px about the primary monitor's centre
#   after the window              not checked, only reported
#
# Every phase is reported (frames, differing frames, the most pixels in one
# frame, the time span, where), so the log tells the story. The first
# distinct differing frames and the reference are kept as PNG in
# $KEEP/watch-N/, each also as *-diff.png: the reference faded, the
# differing pixels red.
#
# E2E_WATCH=1 watches every full_run of any case (Wine ones too, through
# E2E_RUNNER); the watch cases set WATCH=always. E2E_WATCH_LAUNCH=report
# only reports the launch phase, for a runner whose start we do not paint;
# E2E_WATCH_LAUNCH=primary only reports what differs on the primary monitor
# then, and nothing may differ elsewhere. E2E_FRAMEWATCH names a built
# watcher, else it is compiled here.

WATCH=${E2E_WATCH:-}
WATCH_DIR=""
WATCHED_DIR=""   # the last finished watch
WATCH_PID=""
WATCH_RUNS=0

watching() { [ -n "$WATCH" ]; }

# Notes a step of the run for the watcher's phases.
mark() { # NAME [ARGS...]
    [ -n "$WATCH_DIR" ] && echo "M $(now) $*" >> "$WATCH_DIR/marks"
    return 0
}

framewatch_bin() {
    if [ -n "${E2E_FRAMEWATCH:-}" ]; then
        echo "$E2E_FRAMEWATCH"
        return
    fi
    if [ ! -x "$WORK/framewatch" ]; then
        cc -O2 -o "$WORK/framewatch" "$TESTS/framewatch.c" -lXext -lX11 >&2 ||
            { fail "could not build the frame watcher"; exit 1; }
    fi
    echo "$WORK/framewatch"
}

# Starts the watcher; it takes the reference once the screen is still.
# SLOW_OK: a few frames a second will do (a second-long caption), so a
# server without shared memory is read through the socket; its frames are
# then kept only when a rule broke (each can be a whole 8K screen).
watch_start() { # [SLOW_OK]
    local extensions slow=""
    WATCH_BRIEF=${1:-}
    extensions=$(xdpyinfo 2>/dev/null)
    if [ -n "$WATCH_BRIEF" ] && [ "$(echo "$extensions" | awk '/default visual id:/ { d = $4 }
            /visual id:/ && $3 == d { f = 1 } f && /class:/ { print $2; exit }')" != TrueColor ]; then
        log "F1 not watched: the screen's pixels are not colours (a colour map)"
        return 0
    fi
    if [[ $extensions != *MIT-SHM* ]] && [ -n "${1:-}" ]; then
        slow=-x
    elif [[ $extensions != *MIT-SHM* ]]; then
        # Too slow through the socket to see every frame.
        if [ "$WATCH" = always ]; then
            fail "cannot watch: the X server shares no memory (MIT-SHM)"
        else
            log "not watched: the X server shares no memory (MIT-SHM)"
        fi
        return 0
    fi
    WATCH_RUNS=$((WATCH_RUNS + 1))
    WATCH_DIR=$WORK/watch-$WATCH_RUNS
    mkdir -p "$WATCH_DIR/frames"
    : > "$WATCH_DIR/marks"
    # shellcheck disable=SC2086
    "$(framewatch_bin)" $slow -q 500 -n 8 -s "$WATCH_DIR/frames" "$WATCH_DIR/log" \
        >"$WATCH_DIR/out" 2>"$WATCH_DIR/err" &
    WATCH_PID=$!
    for _ in $(seq 400); do
        grep -q ready "$WATCH_DIR/out" && break
        kill -0 "$WATCH_PID" 2>/dev/null || break
        sleep 0.05
    done
    if ! grep -q ready "$WATCH_DIR/out"; then
        fail "the frame watcher did not start: $(cat "$WATCH_DIR/err")"
        kill "$WATCH_PID" 2>/dev/null
        WATCH_PID=""
        return 1
    fi
    sleep 0.3   # a few frames before the launch
    log "frame watcher $WATCH_RUNS: $(head -n1 "$WATCH_DIR/log" | cut -c3-)"
}

# Stops the watcher, keeps its frames and checks the phases.
watch_stop() {
    [ -n "$WATCH_PID" ] || return 0
    sleep 0.3   # the desktop after the end
    kill "$WATCH_PID"
    wait "$WATCH_PID"
    WATCH_PID=""
    local keep_dir=$KEEP/watch-$WATCH_RUNS
    mkdir -p "$keep_dir"
    cp "$WATCH_DIR/log" "$WATCH_DIR/marks" "$keep_dir/"
    if grep -q '^error' "$WATCH_DIR/log"; then
        fail "frame watcher: $(grep '^error' "$WATCH_DIR/log")"
    fi
    watch_phases > "$WATCH_DIR/report"
    local line
    while IFS= read -r line; do
        case $line in
        FAIL\ *) fail "watch: ${line#FAIL }" ;;
        OK\ *) log "ok: watch: ${line#OK }" ;;
        KEPT\ *) ;;
        *) log "watch: $line" ;;
        esac
    done < "$WATCH_DIR/report"
    if [ -z "$WATCH_BRIEF" ] || grep -q '^FAIL' "$WATCH_DIR/report"; then
        keep_frames "$keep_dir"
    fi
    WATCHED_DIR=$WATCH_DIR
    WATCH_DIR=""
}

# The kept frames as PNG, named by phase and time after the launch, and the
# same with the differing pixels in red.
keep_frames() { # DIR
    local ref=$WATCH_DIR/frames/ref.ppm
    [ -f "$ref" ] && convert "$ref" "${FAST_PNG[@]}" "$1/reference.png"
    local seq rel label
    while read -r _ seq rel label; do
        local ppm
        ppm=$(printf '%s/frames/frame-%06d.ppm' "$WATCH_DIR" "$seq")
        [ -f "$ppm" ] || continue
        local name
        name=$(printf 'frame-%06d-%s-%ss' "$seq" "$label" "$rel")
        convert "$ppm" "${FAST_PNG[@]}" "$1/$name.png"
        compare -highlight-color red "$ref" "$ppm" "${FAST_PNG[@]}" "$1/$name-diff.png" 2>/dev/null
    done < <(grep '^KEPT ' "$WATCH_DIR/report")
    log "watch: reference and $(find "$1" -name 'frame-*-diff.png' | wc -l) differing frames kept in $1"
}

# The phases, from the marks and the log; prints report lines, "FAIL ..."
# for a broken rule, "KEPT SEQ TIME PHASE" for each kept frame.
watch_phases() {
    local kept caption cw=$((220 * SCALE)) ch=$((60 * SCALE))
    kept=$(cd "$WATCH_DIR/frames" && ls frame-*.ppm 2>/dev/null | sed 's/frame-0*\([0-9]*\).ppm/\1/' | tr '\n' ' ')
    caption="${cw}x${ch}+$((PX + (PW - cw) / 2))+$((PY + (PH - ch) / 2))"
    awk -v caption="$caption" -v kept="$kept" -v launch="${E2E_WATCH_LAUNCH:-none}" -v primary="$(primary)" '
    function hex(d) { return sprintf("0x%x", d) }
    function parse(r, a) { split(r, a, /[x+]/) }   # a[1]=w a[2]=h a[3]=x a[4]=y
    function inside(b, r,   p, q) {
        if (r == "") return 0
        parse(b, p); parse(r, q)
        return p[3] >= q[3] && p[4] >= q[4] && p[3] + p[1] <= q[3] + q[1] && p[4] + p[2] <= q[4] + q[2]
    }
    function union(u, b,   p, q, x0, y0, x1, y1) {
        if (u == "") return b
        parse(u, p); parse(b, q)
        x0 = p[3] < q[3] ? p[3] : q[3]; y0 = p[4] < q[4] ? p[4] : q[4]
        x1 = p[3] + p[1] > q[3] + q[1] ? p[3] + p[1] : q[3] + q[1]
        y1 = p[4] + p[2] > q[4] + q[2] ? p[4] + p[2] : q[4] + q[2]
        return (x1 - x0) "x" (y1 - y0) "+" x0 "+" y0
    }
    # A phase starts at a time (frames that ended after it) or after an
    # event of the X server (frames taken after it: a higher serial).
    function phase(kind, at, label, rule, rect) {
        # The split at "window up + 1 s" gives way to an earlier step.
        if (kind == "t" && np && pl[np] ~ /^window up/ && pat[np] > at) np--
        np++; pk[np] = kind; pat[np] = at; pl[np] = label; pr[np] = rule; prect[np] = rect
    }
    function starts(q, i) {
        if (pk[q] == "t") return ft1[i] >= pat[q]
        if (pk[q] == "s") return fs[i] > pat[q]
        return (q - 1) in repainted
    }
    function ms(t) { return sprintf("%.0f", (t) * 1000) }
    function rel(t) { return sprintf("%+.3f", t - t0) }
    FNR == NR { m++; mt[m] = $2; mn[m] = $3; ma[m] = $4; mb[m] = $5; mc[m] = $6; next }
    $1 == "E" { e++; et[e] = $2; es[e] = $3; ek[e] = $4; ew[e] = $5; next }
    $1 == "F" { f++; ft0[f] = $3; ft1[f] = $4; fs[f] = $5; fp[f] = $6; fb[f] = $7; fq[f] = $2; next }
    END {
        n = split(kept, k, " "); for (i = 1; i <= n; i++) keep[k[i]] = 1
        t0 = mt[1]; np = 0
        # A watch of F1 alone (see check_f1) starts with the prank up.
        phase("t", 0, mn[1] == "launch" ? "before launch" : "before the key", "none", "")
        for (i = 1; i <= m; i++) {
            if (mn[i] == "launch") { t0 = mt[i]; phase("t", mt[i], "launch -> window up + 1 s", launch, launch == "primary" ? primary : "") }
            else if (mn[i] == "window") { pw = hex(ma[i]); pt = hex(mb[i]) }
            else if (mn[i] == "up") {
                up = mt[i]; pw = hex(ma[i]); pt = hex(mb[i])
                for (j = 1; j <= e; j++)
                    if (ek[j] == "map" && (ew[j] == pw || ew[j] == pt) && et[j] >= t0) { up = et[j]; break }
                printf "window mapped %d ms after the launch (%s, frame %s)\n", ms(up - t0), pw, pt
                phase("t", up + 1, "window up + 1 s -> next key", "none", "")
            }
            else if (mn[i] == "f9") phase("t", mt[i], "F9 -> box unmapped", "box", "")
            else if (mn[i] == "box") {
                bw = hex(ma[i]); bt = hex(mb[i]); prect[np] = mc[i]; box = mc[i]
                printf "box %s in frame %s at %s\n", bw, bt, box
            }
            else if (mn[i] == "dismiss") dismiss = mt[i]
            else if (mn[i] == "boxgone") {
                gone = 0
                for (j = 1; j <= e; j++)
                    if (ek[j] != "map" && (ew[j] == bw || ew[j] == bt) && et[j] >= dismiss) { gone = j; break }
                if (gone) phase("s", es[gone], "box unmapped -> repainted", "repaint", box)
                else phase("t", mt[i], "box gone (no unmap seen) -> repainted", "repaint", box)
                phase("never", 0, "box repainted -> next key", "none", "")
            }
            else if (mn[i] == "f1") {
                f1 = mt[i]
                phase("t", mt[i], "F1 -> window unmapped", "caption", caption)
            }
            else if (mn[i] == "other_start") phase("t", mt[i], "a window on the other monitor", "other", ma[i])
            else if (mn[i] == "other_end") phase("t", mt[i], "after the other monitor", "none", "")
            else if (mn[i] == "exit") {
                end = 0
                for (j = 1; j <= e; j++)
                    if (ek[j] != "map" && (ew[j] == pw || ew[j] == pt) && et[j] >= f1) { end = j; break }
                if (end) phase("s", es[end], "after the window (not checked)", "report", "")
                else phase("t", ma[i], "after the exit (not checked)", "report", "")
            }
        }
        # The frames, phase by phase.
        p = 1
        for (i = 1; i <= f; i++) {
            # A "never" phase (repainted -> next key) starts when the picture
            # under the box came back, and is skipped when it never did.
            while (p < np && (starts(p + 1, i) || pk[p + 1] == "never" && p + 2 <= np && starts(p + 2, i)))
                p++
            if (!(p in pstart)) { pstart[p] = ft0[i]; pstart1[p] = ft1[i]; pfirst[p] = i }
            pend[p] = ft1[i]; frames[p]++; total++
            if (fp[i] == 0) {
                # The least the repaint can have taken: from the end of
                # the first frame of the phase to the start of the last one
                # still showing the box.
                if (pr[p] == "repaint" && !(p in repainted))
                    repainted[p] = i == pfirst[p] || ft0[i - 1] < pstart1[p] ? 0 : ft0[i - 1] - pstart1[p]
                continue
            }
            ndiff[p]++; alldiff++
            if (fp[i] > maxp[p]) maxp[p] = fp[i]
            if (!(p in first)) first[p] = ft0[i]
            last[p] = ft1[i]; where[p] = union(where[p], fb[i])
            bad = pr[p] == "report" ? 0 : pr[p] == "none" ? 1 : !inside(fb[i], prect[p])
            if (bad) { nbad[p]++; if (fp[i] > maxbad[p]) maxbad[p] = fp[i]; if (!(p in bfirst)) bfirst[p] = ft0[i]; blast[p] = ft1[i]; bwhere[p] = union(bwhere[p], fb[i]) }
            if (fq[i] in keep) printf "KEPT %d %s %s\n", fq[i], rel(ft0[i]), pr[p]
        }
        printf "%d frames in %.1f s (%.0f a second), %d differing\n", total, ft1[f] - ft0[1], total / (ft1[f] - ft0[1] + 1e-9), alldiff
        for (p = 1; p <= np; p++) {
            if (!frames[p] && pk[p] == "never") continue
            line = sprintf("%s: %d frames", pl[p], frames[p])
            if (frames[p]) line = line sprintf(" (%s..%s s)", rel(pstart[p]), rel(pend[p]))
            if (ndiff[p]) line = line sprintf(", %d differing over %d ms (%s..%s s), up to %d px in a frame, within %s",
                                               ndiff[p], ms(last[p] - first[p]), rel(first[p]), rel(last[p]), maxp[p], where[p])
            else line = line ", none differing"
            if (prect[p] != "") line = line sprintf("; allowed: %s", prect[p])
            if (pr[p] == "repaint") line = line ((p in repainted) ? sprintf("; repainted after %d ms", ms(repainted[p])) : "; never repainted")
            print line
            if (pr[p] == "repaint" && !(p in repainted) && frames[p]) printf "FAIL %s: the picture under the box never came back\n", pl[p]
            else if (pr[p] == "repaint" && (p in repainted) && repainted[p] > 0.5) printf "FAIL %s: the picture under the box took %d ms to come back\n", pl[p], ms(repainted[p])
            if (nbad[p]) printf "FAIL %s: %d frames differ where nothing may (%d ms, %s..%s s), up to %d px, within %s\n",
                                pl[p], nbad[p], ms(blast[p] - bfirst[p]), rel(bfirst[p]), rel(blast[p]), maxbad[p], bwhere[p]
            else if (pr[p] != "report" && frames[p]) printf "OK %s: nothing differs %s\n", pl[p], prect[p] != "" ? "outside " prect[p] : "at all"
        }
    }' "$WATCH_DIR/marks" "$WATCH_DIR/log"
}
