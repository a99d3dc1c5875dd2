#!/usr/bin/env bash
# Installs what the tests need, builds the Linux program and the Windows
# executables, and runs every test with CTest. Each test starts its own X
# server or Wayland compositor, so no display is needed here.
#
# The Windows executables build in the background while the Linux program
# builds and, on a fresh machine, while the Linux tests run: there the
# cross-built toolkit takes minutes, at low priority, and the Linux tests
# mostly wait on their servers; the Windows tests (CTest label "windows")
# run once it is done. With the toolkit cached, all tests run together; the
# two executables then build at normal priority, in seconds even on a busy
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the two long jobs below need first; the rest installs beside them.
scripts/install-deps.sh early
# Compiler output cached across runs (in the user's cache): a second run
# recompiles nothing that did not change. Paths inside the checkout count
# as relative, so any clone hits.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD
mkdir -p build
STILLO_TOOLKIT_NICE=19 scripts/build-windows.sh > build/build-windows.log 2>&1 &
windows=$!
# The Debian 13 root (Wine 10, GNOME 48, sway 1.10) is made beside it, once;
# mostly downloads and unpacking. Its cases (label "debian13") wait for it.
# Then Wine 10's prefixes in it, which the Windows cases would otherwise
# make while nothing else is left to run: the one this machine's routes
# use, and the emulated route's as on a kernel without 32-bit system calls.
{ nice -n 19 scripts/debian13.sh --setup && tests/wine10-run.sh --setup &&
  STILLO_NO_IA32=1 tests/wine10-run.sh --setup; } > build/debian13.log 2>&1 &
debian13=$!
STILLO_APT_UPDATED=1 scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DSTILLO_WINDOWS_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
status=0
# Cases mostly wait on their servers: twice as many at a time as there are
# cores (tests/CMakeLists.txt says which claim more). On 2 cores, 4 at a
# time took the warm run from 8:00 to 7:15 against 3. While the toolkit
# builds beside them, one more than there are cores: with four, screenshots
# of a 2732x1536 output came too slowly to see a caption that lasts 1 s.
jobs=$(( 2 * $(nproc) ))
busy_jobs=$(( $(nproc) + 1 ))
prepared() {
    if ! wait "$windows"; then
        cat build/build-windows.log
        echo "the Windows build failed"
        exit 1
    fi
    grep '^== ' build/build-windows.log
    if ! wait "$debian13"; then
        cat build/debian13.log
        echo "the Debian 13 root or its Wine 10 prefix could not be made"
        exit 1
    fi
    cat build/debian13.log
}
# Whether an architecture's toolkit is cached is known once the Windows
# build has looked up its sources (it says "cached" or "building"), or has
# failed.
arch_known() { # ARCH
    grep -qE "^== $1: (cached|building)" build/build-windows.log || ! kill -0 "$windows" 2>/dev/null
}
while ! { arch_known i686 && arch_known x86_64; }; do sleep 1; done
if grep -q '^== i686: cached' build/build-windows.log &&
   grep -q '^== x86_64: cached' build/build-windows.log &&
   [ -n "$(scripts/debian13.sh --ready)" ]; then
    # With the toolkit and the root in the cache both executables are ready
    # in about a minute: every case runs in one go, packed by CTest.
    prepared
    (cd build && ctest --output-on-failure -j"$jobs" "$@") || status=$?
else
    # The Debian 13 cases that need no Windows build run with the Linux
    # ones: the root is made long before the toolkit.
    (cd build && ctest --output-on-failure -j"$busy_jobs" -LE windows "$@") || status=$?
    prepared
    (cd build && ctest --output-on-failure -j"$jobs" -L windows "$@") || status=$?
fi
exit "$status"
