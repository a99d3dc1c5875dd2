#!/usr/bin/env bash
# The shipped 32-bit stillo.exe end to end: tests/e2e.sh drives it on Xvfb
# while scripts/wine32.sh runs it under i386 Wine on qemu user-mode emulation.
#
# Usage: wine32-e2e.sh CASE PROGRAM.exe   (extra environment goes to e2e.sh)
#
# Emulation now and then kills a process. The case runs e2e.sh up to
# WINE32_TRIES times (3) and passes when one run passes every check. A failed
# run is tried again only when it is an emulation death:
#   - the program never showed its window, or
#   - the program ended before the first failed check, with a status other
#     than the prank's 255, and the emulator or Wine left a crash report
#     (qemu's fatal signal, an X error, an unhandled exception, a broken
#     wineserver connection).
# Any other failed check (wrong picture, wrong status, no about box, a live
# program that misbehaves) fails the case at once.
#
# Emulation can also hang a process for good (a guest thread deadlocked, or
# an X client stuck holding the server), and then nothing ends. Every step is
# bounded: a run still going after WINE32_RUN_LIMIT seconds (180; a normal
# one takes under 30) is killed with everything it started and counts as an
# emulation death, unless a check had failed before it hung.
set -uo pipefail

CASE=$1
PROG=$2
HERE=$(cd "$(dirname "$0")" && pwd)
RUNNER=$HERE/../scripts/wine32.sh
TRIES=${WINE32_TRIES:-3}
RUN_LIMIT=${WINE32_RUN_LIMIT:-180}
KEEP=${E2E_KEEP:-/tmp/stillo-e2e-wine32}

[ -f "$PROG" ] || { echo "[$CASE] no program at $PROG"; exit 1; }
# A fresh machine downloads and unpacks i386 Wine and makes its prefix:
# about a minute alone, several under a full test run.
timeout -k 10 600 "$RUNNER" --setup || { echo "[$CASE] setting up i386 Wine failed"; exit 1; }

WORK=$(mktemp -d)
mkdir -p "$KEEP"
export WINE32_LOG=$WORK/wine32.log
: > "$WINE32_LOG"
stop_wine() { timeout -k 5 60 "$RUNNER" --stop; }
finish() {
    stop_wine
    cp "$WINE32_LOG" "$KEEP/wine32-$CASE.log" 2>/dev/null
    rm -rf "$WORK"
}
trap finish EXIT

# A wineserver that stays, with Wine's services up, for the whole case: each
# run starts the program warm, as on a machine where Wine already runs. If
# the services hang, the runs start them cold instead (slower, not wrong).
warm() {
    local t0=$EPOCHREALTIME
    if timeout -k 5 150 "$RUNNER" --warm; then
        echo "[$CASE] Wine's services started in $(echo "$EPOCHREALTIME - $t0" | bc) s"
    else
        echo "[$CASE] Wine's services did not start within 150 s; the program starts them"
        stop_wine
    fi
}
warm

CRASH='qemu: uncaught target signal|X Error of failed request|Unhandled exception|[Uu]nhandled page fault|wine client error|Exception frame is not in stack limits'

# Prints why a failed run is an emulation death and returns 0, or prints the
# check that failed and returns 1. Reads the time-stamped harness output and
# the part of the log this run wrote.
classify() { # E2E_OUTPUT LOG_PART
    local first t_fail what starts line t status
    first=$(grep -m1 -F '] FAIL: ' "$1")
    if [ -z "$first" ]; then
        echo "the harness failed without a check failing (status $E2E_RC)"
        return 1
    fi
    t_fail=${first%% *}
    what=${first#*FAIL: }
    if [[ $what == "the program opens its window"* ]]; then
        echo "no window within the start timeout"
        grep -E "$CRASH|^wine32: end" "$2" | head -n 5 | sed 's/^/    /'
        return 0
    fi
    # The program run under way when that check failed, and how it ended.
    starts=$(awk -v t="$t_fail" '$1 == "wine32:" && $2 == "start" && $3 <= t' "$2" | wc -l)
    line=$(awk -v n="$starts" '$1 == "wine32:" && $2 == "start" { s++ } s == n && $1 == "wine32:" && $2 == "end" { print; exit }' "$2")
    read -r _ _ t _ status <<<"$line"
    if [ -n "$line" ] && [ "$(echo "$t <= $t_fail" | bc)" = 1 ] && [ "$status" != 255 ] \
        && grep -qE "$CRASH" "$2"; then
        echo "the program died with status $status before '$what':"
        grep -E "$CRASH" "$2" | sort | uniq -c | sort -rn | head -n 5 | sed 's/^/    /'
        return 0
    fi
    if [ -n "$line" ] && [ "$status" = 255 ]; then
        echo "'$what' failed; the program ran and ended normally (status 255)"
    else
        echo "'$what' failed while the program ran${status:+ (it ended later, status $status)}"
    fi
    return 1
}

for try in $(seq "$TRIES"); do
    echo "[$CASE] run $try of $TRIES"
    offset=$(stat -c %s "$WINE32_LOG")
    # timeout runs the harness in a process group of its own and ends the
    # whole group: display, watcher, program and Wine's helpers.
    E2E_RUNNER=$RUNNER E2E_KEEP=$KEEP/run$try timeout -k 10 "$RUN_LIMIT" "$HERE/e2e.sh" "$CASE" "$PROG" 2>&1 \
        | while IFS= read -r l; do echo "$EPOCHREALTIME $l" >> "$WORK/e2e.txt"; echo "$l"; done
    E2E_RC=${PIPESTATUS[0]}
    if [ "$E2E_RC" = 0 ]; then
        echo "[$CASE] passed on run $try of $TRIES"
        exit 0
    fi
    tail -c +$((offset + 1)) "$WINE32_LOG" > "$WORK/log-part"
    hung=""
    if [ "$E2E_RC" = 124 ] || [ "$E2E_RC" = 137 ]; then
        hung="hung for $RUN_LIMIT s after: $(cut -d' ' -f2- "$WORK/e2e.txt" | grep -v -x -E 'Terminated|Killed' | tail -n 1)"
    fi
    if [ -n "$hung" ] && ! grep -q -F '] FAIL: ' "$WORK/e2e.txt"; then
        echo "[$CASE] run $try $hung"
        grep -E "$CRASH|^wine32: (start|end)" "$WORK/log-part" | tail -n 5 | sed 's/^/    /'
        rm -f "$WORK/e2e.txt"
        # Whatever hung may hold the wineserver: start afresh.
        stop_wine
        [ "$try" = "$TRIES" ] || warm
    elif reason=$(classify "$WORK/e2e.txt" "$WORK/log-part"); then
        echo "[$CASE] run $try died in emulation: $reason"
        rm -f "$WORK/e2e.txt"
    else
        echo "[$CASE] FAIL, not tried again: $reason"
        exit 1
    fi
done
echo "[$CASE] FAIL: all $TRIES runs died in emulation; log in $KEEP/wine32-$CASE.log"
exit 1
