#!/usr/bin/env bash
# The X harness (tests/e2e.sh) on a program that never opens its window
# (tests/fixture_no_window.sh): every case fails within seconds instead of
# waiting for CTest's timeout, its log names the step that failed and what
# the program printed, and nothing it started is left running. The rows run
# side by side, each on a display of its own.
# Usage: check_harness.sh
set -uo pipefail
TESTS=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0

# CASE  what the stand-in does  seconds it may take  [VAR=VALUE...]
# A program that ends is seen at once; one that hangs is given the launch's
# 30 s of polling and one second more. desktop_1920_dpi runs with the Wine
# 10 cases' watch settings (a failure there waited for a click for 10 min).
ROWS=(
    "desktop_1024_nowm     exits 60"
    "desktop_1366_openbox  exits 60"
    "display_8k            exits 60"
    "caption_threshold     exits 60"
    "command_line          exits 60"
    "desktop_1920_dpi      exits 60 E2E_WATCH=1 E2E_WATCH_LAUNCH=report"
    "desktop_1024_nowm     hangs 150"
    "repeat50              hangs 150"
)

run_row() { # N CASE BEHAVIOUR BOUND [VAR=VALUE...]
    local n=$1 case=$2 start=$SECONDS rc hang=()
    [ "$3" = hangs ] && hang=(FIXTURE_HANG=1)
    shift 4
    env "$@" "${hang[@]}" FIXTURE_TAG="stillo-harness-$$-$n" E2E_KEEP="$WORK/keep-$n" \
        timeout 300 "$TESTS/e2e.sh" "$case" "$TESTS/fixture_no_window.sh" </dev/null >"$WORK/log-$n" 2>&1
    rc=$?
    echo "$rc $((SECONDS - start))" > "$WORK/result-$n"
}

# Processes that carry the row's tag in their environment: everything the
# case started (its X server, window manager, the stand-in) has it.
tagged() { # N
    grep -lzxF "FIXTURE_TAG=stillo-harness-$$-$1" /proc/[0-9]*/environ 2>/dev/null |
        cut -d/ -f3 | tr '\n' ' '
}

for n in "${!ROWS[@]}"; do
    # shellcheck disable=SC2086
    run_row "$n" ${ROWS[$n]} &
done
wait

for n in "${!ROWS[@]}"; do
    read -r case behaviour bound _ <<<"${ROWS[$n]}"
    read -r rc took < "$WORK/result-$n"
    what="$case, the program $behaviour"
    problems=()
    [ "$rc" = 1 ] || problems+=("status $rc, not 1$([ "$rc" = 124 ] && echo ": still running after 300 s")")
    [ "$took" -le "$bound" ] || problems+=("took $took s, more than $bound")
    grep -q '\] FAIL: ' "$WORK/log-$n" || problems+=("no FAIL line")
    grep -q 'no window; status .*; it printed: fixture: Application could not be started' \
        "$WORK/log-$n" || problems+=("no line with how the program ended and its own words")
    if [ "$behaviour" = hangs ]; then
        grep -q 'no window; status timeout' "$WORK/log-$n" ||
            problems+=("the log does not say the program was still running")
    fi
    left=$(tagged "$n")
    [ -z "$left" ] || problems+=("left running: $left")
    if [ ${#problems[@]} = 0 ]; then
        echo "ok: $what: failed in $took s, the step and the program's words in the log"
    else
        echo "FAIL: $what: $(IFS=';'; echo "${problems[*]}")"
        sed 's/^/    /' "$WORK/log-$n"
        FAILS=$((FAILS + 1))
    fi
done
[ "$FAILS" = 0 ] || { echo "$FAILS of ${#ROWS[@]} rows failed"; exit 1; }
echo "all rows passed"
