#!/usr/bin/env bash
# The route tests/wine10-run.sh takes for the shipped 32-bit exe, on this
# kernel and as on one that takes no 32-bit system call (STILLO_NO_IA32),
# and that each route then runs the program or fails as that kernel makes
# it. No display: a program that ran says so itself ("stillo: cannot copy
# the screen"); one that never started cannot.
# Usage: check_wine10_route.sh STILLO.EXE
set -uo pipefail
EXE=$1
TESTS=$(cd "$(dirname "$0")" && pwd)
RUN=$TESTS/wine10-run.sh
CASE=wine10_route
FAILS=0
# shellcheck source=tests/lib-check.sh
. "$TESTS/lib-check.sh"

if "$TESTS/ia32-syscalls.py" probe >/dev/null; then here=wow64; else here=qemu; fi
log "this kernel: $("$TESTS/ia32-syscalls.py" probe)"

# The environment, the route it must get, and whether the program runs.
# The last row is the fault a kernel without 32-bit system calls gives
# WoW64: the program never starts.
while read -r env route outcome; do
    [ "$route" = here ] && route=$here
    vars=()
    [ "$env" = - ] || IFS=, read -r -a vars <<<"$env"
    said=$(env "${vars[@]}" "$RUN" --route "$EXE")
    check "$env: the $route route ($said)" [ "${said%%:*}" = "$route" ]
    out=$(env -u DISPLAY "${vars[@]}" timeout 300 "$RUN" "$EXE" 2>&1)
    rc=$?
    ran=no
    grep -q '^stillo: cannot copy the screen' <<<"$out" && ran=yes
    check "$env: the program ran: $ran (status $rc)" [ "$ran" = "$outcome" ]
    [ "$ran" = "$outcome" ] || log "it printed: $(head -c 600 <<<"$out")"
done <<'EOF'
-                                           here   yes
STILLO_NO_IA32=1                            qemu   yes
STILLO_NO_IA32=1,STILLO_WINE32_ROUTE=wow64  wow64  no
EOF

STILLO_WINE32_ROUTE=wow32 "$RUN" --route "$EXE" >/dev/null 2>&1
rc=$?
check "an unknown route is refused (status $rc)" [ "$rc" = 2 ]

if [ "$FAILS" = 0 ]; then log "all checks passed"; else log "$FAILS checks failed"; fi
exit $((FAILS > 0))
