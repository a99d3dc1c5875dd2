#!/usr/bin/env bash
# Installs what the tests need, builds the Linux program and the Windows
# executables, and runs every test with CTest. Each test starts its own X
# server (Xvfb), so no display is needed here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# The Windows executables, from a cache after the first run.
scripts/build-windows.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DSTILLO_WINDOWS_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure "$@"
