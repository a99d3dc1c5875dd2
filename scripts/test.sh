#!/usr/bin/env bash
# Installs what the tests need, builds the Linux program and the Windows
# executables, and runs every test with CTest. Each test starts its own X
# server or Wayland compositor, so no display is needed here.
#
# Two long jobs run in the background from the start: the Windows build
# (on a fresh machine the cross-built toolkit takes minutes, at the low
# priority STILLO_TOOLKIT_NICE, 19 unless set) and the Debian 13 root with
# Wine 10's prefix. The Linux cases
# start as soon as the Linux program is built; the Windows cases wait in
# CTest for the Windows build (the test windows_build), the Debian 13 ones
# for the root (debian13_root), and each starts as soon as what it needs is
# there, beside the others.
#
# Each phase says when it starts and ends ("== phase"), in seconds from the
# start, the background ones as they happen; the cases' own phases follow
# CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
exec 3>&1
declare -A phase_at=()
phase() { # NAME start|end
    if [ "$2" = start ]; then
        phase_at[$1]=$SECONDS
        echo "== phase $1: start at $SECONDS s" >&3
    else
        echo "== phase $1: end at $SECONDS s, $((SECONDS - phase_at[$1])) s" >&3
    fi
}

# What the two long jobs below need first; the rest installs beside them.
phase packages start
scripts/install-deps.sh early
# Compiler output cached across runs (in the user's cache): a second run
# recompiles nothing that did not change. Paths inside the checkout count
# as relative, so any clone hits.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD
# The Windows cases wait for this file to hold the build's exit status
# (tests/wait_windows_build.sh).
echo running > build/build-windows.status
{
    echo "running $BASHPID" > build/build-windows.status
    phase "Windows build" start
    status=0
    STILLO_TOOLKIT_NICE=${STILLO_TOOLKIT_NICE:-19} scripts/build-windows.sh || status=$?
    echo "$status" > build/build-windows.status
    phase "Windows build" end
} > build/build-windows.log 2>&1 &
# The Debian 13 root (Wine 10, GNOME 48, sway 1.10) is made beside it, once;
# mostly downloads and unpacking. Then Wine 10's prefixes in it, which the
# Windows cases would otherwise make while nothing else is left to run: the
# one this machine's routes use, and the emulated route's as on a kernel
# without 32-bit system calls.
{
    phase "Debian 13 root" start
    nice -n 19 scripts/debian13.sh --setup
    phase "Debian 13 root" end
    phase "Wine 10 prefix" start
    tests/wine10-run.sh --setup
    phase "Wine 10 prefix" end
    phase "Wine 10 emulated prefix" start
    STILLO_NO_IA32=1 tests/wine10-run.sh --setup
    phase "Wine 10 emulated prefix" end
} > build/debian13.log 2>&1 &
STILLO_APT_UPDATED=1 scripts/install-deps.sh test
phase packages end

phase "Linux build" start
# The launcher is named here too: a build folder that scripts/run.sh made
# first would otherwise keep building without it.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DSTILLO_WINDOWS_TESTS=ON -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build -j"$(nproc)"
phase "Linux build" end

# Cases mostly wait on their servers: three times as many at a time as
# there are cores (tests/CMakeLists.txt says which claim more). On 2 cores,
# with 93 cases, 4 at a time kept the processors 66 % busy (628 s, warm),
# 6 at a time took 538 s. While the toolkit still builds beside them, one
# more than there are cores, and one place for the test that waits for it:
# with four, screenshots of a 2732x1536 output came too slowly to see a
# caption that lasts 1 s.
jobs=$(( 3 * $(nproc) ))
# Whether an architecture's toolkit is cached is known once the Windows
# build has looked up its sources (it says "cached" or "building"), or has
# failed.
arch_known() { # ARCH
    grep -qE "^== $1: (cached|building)" build/build-windows.log ||
        ! grep -q '^running' build/build-windows.status
}
while ! { arch_known i686 && arch_known x86_64; }; do sleep 1; done
# On a quiet new machine the toolkit is often done before the cases start.
if grep -q '^== [a-z0-9_]*: building' build/build-windows.log &&
   grep -q '^running' build/build-windows.status; then
    jobs=$(( $(nproc) + 2 ))
fi

# CTest's lines as they come; each case's start and end are noted with the
# time, for the phases of the Linux and the Windows cases.
note_times() {
    local line
    while IFS= read -r line; do
        printf '%s\n' "$line"
        if [[ $line =~ ^\ *Start\ +[0-9]+:\ (.*)$ ]]; then
            echo "start $SECONDS ${BASH_REMATCH[1]}" >> build/case-times
        elif [[ $line =~ Test\ +#[0-9]+:\ ([^ ]+) ]]; then
            echo "end $SECONDS ${BASH_REMATCH[1]}" >> build/case-times
        fi
    done
}
# From the notes: when the cases that CTest selects by the given label
# options ran (not the tests that wait for the background jobs).
label_phase() { # NAME CTEST_LABEL_OPTIONS...
    local name=$1 names
    shift
    names=$(cd build && ctest -N -E '^(windows_build|debian13_root)$' "$@" | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
    awk -v names=" $names" -v name="$name" '
        index(names, " " $3 " ") {
            if ($1 == "start" && (first == "" || $2 < first)) first = $2
            if ($1 == "end" && $2 > last) last = $2
            n += $1 == "end"
        }
        END { if (n) printf "== phase %s: %d cases, from %d s to %d s, %d s\n", name, n, first, last, last - first }
    ' build/case-times
}

status=0
rm -f build/case-times
phase cases start
(cd build && ctest --output-on-failure -j"$jobs" "$@") | note_times || status=$?
phase cases end
wait
grep '^== ' build/build-windows.log || true
cat build/debian13.log
label_phase "Linux cases" -LE 'windows|debian13'
label_phase "Debian 13 cases" -L debian13 -LE windows
label_phase "Windows cases" -L windows
echo "== total $SECONDS s"
exit "$status"
