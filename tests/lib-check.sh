# shellcheck shell=bash
# What every end-to-end harness here shares, sourced first: how checks are
# told and counted, the clock, and waiting for the program under test to
# end. The harness sets CASE, FAILS, WORK and APP_PID and defines alive();
# its program's subshell writes WORK/rc and WORK/end when the program ends.

log()  { echo "[$CASE] $*"; }
fail() { echo "[$CASE] FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then log "ok: $what"; else fail "$what"; fi
}
# Arithmetic condition, for checks on several numbers at once.
is() { (( $1 )); }
now() { date +%s.%N; }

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

# Ends the case: status 1 when any check failed. KEEP holds the screenshots.
end_case() {
    if [ "$FAILS" -gt 0 ]; then
        log "$FAILS check(s) failed; screenshots in $KEEP"
        exit 1
    fi
    log "all checks passed; screenshots in $KEEP"
}
