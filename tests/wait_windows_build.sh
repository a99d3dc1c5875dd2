#!/usr/bin/env bash
# Waits for the Windows executables that scripts/test.sh builds in the
# background: every Windows case needs them and starts once this ends.
# BUILD_DIR/build-windows.status says "running [PID]" while that build runs
# and holds its exit status after. Without the file (CTest run by hand)
# the executables must be there already (scripts/build-windows.sh).
# Usage: wait_windows_build.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
status_file=$1/build-windows.status
log=$1/build-windows.log
start=$SECONDS

state() { cat "$status_file" 2>/dev/null; }
while [[ $(state) == running* ]]; do
    read -r _ pid <<<"$(state)"
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && [[ $(state) == running* ]]; then
        echo "the Windows build (process $pid) ended without saying how"
        exit 1
    fi
    sleep 2
done
status=$(state)
if [ -z "$status" ]; then
    for exe in "$2/build-windows/stillo.exe" "$2/build-windows-x64/stillo.exe"; do
        [ -f "$exe" ] || { echo "no $exe: scripts/build-windows.sh builds it"; exit 1; }
    done
    echo "no Windows build running; the executables are there"
    exit 0
fi
grep '^== ' "$log"
if [ "$status" != 0 ]; then
    echo "--- the end of $log:"
    tail -n 60 "$log"
    echo "the Windows build failed (status $status)"
    exit 1
fi
echo "the Windows build is done (waited $((SECONDS - start)) s for it)"
