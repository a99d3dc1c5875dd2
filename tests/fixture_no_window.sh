#!/bin/sh
# A stand-in for the program that never opens its window, to prove the X
# harness (tests/e2e.sh) on it: it prints its reason and exits 1, as Wine
# does when it cannot start a program, or with FIXTURE_HANG=1 goes on
# without a window, as a program stuck before it shows one.
echo "fixture: Application could not be started" >&2
[ -z "${FIXTURE_HANG:-}" ] || exec sleep 600
exit 1
