#!/usr/bin/env bash
# A rehearsal of a new machine: a Debian 12 root made from nothing
# (debootstrap --variant=minbase bookworm from this machine's mirror, with
# its apt sources and resolv.conf and nothing else), a clone of this
# checkout in it, and the README's two commands run there as root, as a
# person on a new machine runs them:
#   run   scripts/run.sh on an X display (an Xvfb started here, its socket
#         in the root; a picture and a window on it): the prank must show
#         the screen unchanged, and F1, sent from here, end it with 255;
#   test  CI=true scripts/test.sh with no stdin: every case, each phase
#         timed (its "== phase" lines); then once more there, warm.
# Each command runs in its own copy of the same new root, so each starts
# from nothing. A root sees /proc, /sys, /dev (with a /dev/shm and a /run of
# its own) in a mount namespace that ends with it; everything is removed at
# the end.
#
# Usage: scripts/rehearse-new-machine.sh [COMMIT]   (default HEAD; as root)
#   REHEARSAL_DIR   where the roots go (default /var/tmp/stillo-rehearsal)
#   REHEARSAL_LOGS  where the logs stay (default $REHEARSAL_DIR-logs/DATE)
#   REHEARSAL_ONLY  run or test: only that command
#   REHEARSAL_KEEP  1: keep the roots
#   REHEARSAL_WARM  0: not the warm run of the test command
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
COMMIT=$(git -C "$HERE" rev-parse "${1:-HEAD}")
DIR=${REHEARSAL_DIR:-/var/tmp/stillo-rehearsal}
LOGS=${REHEARSAL_LOGS:-$DIR-logs/$(date -u +%Y%m%dT%H%M%SZ)}
ONLY=${REHEARSAL_ONLY:-}
T0=$SECONDS

say() { echo "rehearsal: [$((SECONDS - T0)) s] $*" | tee -a "$LOGS/rehearsal.log"; }
die() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" = 0 ] || { echo "rehearsal: needs root (debootstrap, mounts, chroot)" >&2; exit 1; }
[ ! -e "$DIR" ] || { echo "rehearsal: $DIR exists; remove it or set REHEARSAL_DIR" >&2; exit 1; }
mkdir -p "$LOGS" "$DIR"

# What the rehearsal itself uses here, outside the roots.
tools=()
for t in debootstrap:debootstrap Xvfb:xvfb xdotool:xdotool xwd:x11-apps xlogo:x11-apps \
         convert:imagemagick compare:imagemagick; do
    command -v "${t%%:*}" >/dev/null || tools+=("${t#*:}")
done
if [ ${#tools[@]} -gt 0 ]; then
    apt-get -o DPkg::Lock::Timeout=1200 install -y -q "${tools[@]}" >"$LOGS/host-tools.log" 2>&1 ||
        die "cannot install ${tools[*]} here (see $LOGS/host-tools.log)"
fi

# --- cleaning up ---------------------------------------------------------------

XVFB_PID="" LOAD_PID="" GROUPS_STARTED=()
# Starts a command in a process group of its own, ended as a whole.
in_group() { # CMD...
    setsid "$@" &
    GROUPS_STARTED+=($!)
}
# Processes whose root is inside DIR: what the commands left behind.
inside_pids() {
    local p r
    for p in /proc/[0-9]*; do
        r=$(readlink "$p/root" 2>/dev/null) || continue
        [[ $r != "$DIR"/* ]] || echo "${p#/proc/}"
    done
}
end_inside() {
    local pids g
    for g in "${GROUPS_STARTED[@]}"; do kill -9 -- "-$g" 2>/dev/null || true; done
    GROUPS_STARTED=()
    pids=$(inside_pids | tr '\n' ' ')
    [ -z "$pids" ] && return 0
    say "ending what is left in the roots: $pids"
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    for _ in $(seq 50); do [ -z "$(inside_pids)" ] && return 0; sleep 0.2; done
    say "still running in the roots: $(inside_pids | tr '\n' ' ')"
}
# A root is removed only when nothing is mounted in it: the mounts live in
# namespaces that ended with their processes.
remove_root() { # PATH
    [ -e "$1" ] || return 0
    if grep -qF " $1" /proc/self/mountinfo; then
        say "not removing $1: something is still mounted in it"
        return 1
    fi
    timeout 900 rm -rf --one-file-system "$1"
}
cleanup() {
    local status=$?
    set +e
    [ -n "$LOAD_PID" ] && kill "$LOAD_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    end_inside
    if [ -z "${REHEARSAL_KEEP:-}" ]; then
        remove_root "$DIR/run" && remove_root "$DIR/new" && rm -rf "$DIR/xtmp" && rmdir "$DIR"
    fi
    say "logs in $LOGS; status $status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The machine's load now and every 2 minutes: the figures mean little on a
# busy machine.
{ while :; do echo "$(date -u +%T) $(uptime)"; sleep 120; done; } >"$LOGS/load.log" 2>&1 &
LOAD_PID=$!

# --- a new machine ------------------------------------------------------------

# This machine's Debian mirror, as apt has it.
mirror() {
    apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
        grep -m1 '/debian/$' || echo http://deb.debian.org/debian/
}

# Runs CMD in ROOT as root with the mounts a machine has, in a mount
# namespace that ends with it; a login's environment and nothing else.
in_root() { # ROOT VAR=VALUE... -- CMD...
    local root=$1 env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8)
    shift
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    unshare --mount --propagation private sh -c 'set -e; r=$1; shift
        # A mount point, as / is on a machine: unshare --mount in the root
        # (the Debian 13 root, its cases) makes / private.
        mount --bind "$r" "$r"
        mount -t proc proc "$r/proc"
        mount --rbind /sys "$r/sys"
        mount --rbind /dev "$r/dev"
        mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
        mount -t tmpfs -o mode=755,nosuid,nodev run "$r/run"
        if [ -n "${X_SOCKET:-}" ]; then
            mkdir -p "$r/tmp/.X11-unix"; chmod 1777 "$r/tmp/.X11-unix"
            touch "$r/tmp/.X11-unix/${X_SOCKET##*/}"
            mount --bind "$X_SOCKET" "$r/tmp/.X11-unix/${X_SOCKET##*/}"
        fi
        exec chroot "$r" "$@"' in_root "$root" env -i "${env[@]}" "$@"
}

say "commit $COMMIT; roots in $DIR; load: $(uptime)"
say "debootstrap --variant=minbase bookworm from $(mirror)"
debootstrap --variant=minbase bookworm "$DIR/new" "$(mirror)" >"$LOGS/debootstrap.log" 2>&1 ||
    die "debootstrap failed (see $LOGS/debootstrap.log)"
# The machine's own apt sources (not those our scripts added) and resolver;
# no package lists or archives: the first apt-get update fetches them.
rm -f "$DIR/new/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in */stillo-*) continue ;; esac
    cp "$f" "$DIR/new$f"
done
cp /etc/resolv.conf "$DIR/new/etc/resolv.conf"
rm -rf "$DIR/new/var/lib/apt/lists/"* "$DIR/new/var/cache/apt/"*.bin
rm -f "$DIR/new/var/cache/apt/archives/"*.deb
git clone -q --no-hardlinks "$HERE" "$DIR/new/root/stillo"
git -C "$DIR/new/root/stillo" checkout -q "$COMMIT"
say "a new machine: $(du -sm "$DIR/new" | cut -f1) MB, $(in_root "$DIR/new" -- dpkg-query -W | wc -l) packages"

# --- the first command: the prank on a display ----------------------------------

rehearse_run() {
    cp -a "$DIR/new" "$DIR/run"
    local fd=$LOGS/display xtmp=$DIR/xtmp
    # Its socket in a /tmp of its own, which no test here cleans.
    mkdir -p "$xtmp"
    chmod 1777 "$xtmp"
    unshare --mount --propagation private sh -c 'mount --bind "$0" /tmp &&
        exec Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset' "$xtmp" \
        5>"$fd" 2>"$LOGS/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$fd" ] && break; sleep 0.1; done
    [ -s "$fd" ] || die "Xvfb did not start"
    local n
    n=$(head -n1 "$fd")
    export DISPLAY=:$n
    # A desktop: a picture on the root window and a window on it.
    convert -size 256x256 -seed 7 plasma:fractal "$LOGS/texture.png"
    # (display says 1 though it has set the picture)
    display -window root "$LOGS/texture.png" || true
    xlogo -geometry 240x200+80+60 &
    timeout 20 xdotool search --sync --onlyvisible --class xlogo >/dev/null ||
        die "no window on the desktop"
    xdotool mousemove 1270 790
    sleep 1
    xwd -root -silent > "$LOGS/before.xwd"
    convert "$LOGS/before.xwd" "$LOGS/before.png"
    [ "$(convert "$LOGS/before.xwd" -format %k info:)" -gt 1000 ] ||
        die "the desktop shows no picture to freeze ($LOGS/before.png)"
    say "the first command on display :$n: scripts/run.sh"
    local start=$SECONDS
    export -f in_root
    X_SOCKET=$xtmp/.X11-unix/X$n in_group bash -c 'in_root "$1" DISPLAY="$2" -- \
        bash -c "cd /root/stillo && exec scripts/run.sh"; echo $? > "$3"' \
        run "$DIR/run" ":$n" "$LOGS/run.status" </dev/null >"$LOGS/run.log" 2>&1
    local win=""
    # Packages, a build from nothing, then the window: 30 min at most.
    while [ ! -e "$LOGS/run.status" ] && [ $((SECONDS - start)) -lt 1800 ]; do
        win=$(xdotool search --onlyvisible --name '^Stillo$' 2>/dev/null | head -n1) || true
        [ -n "$win" ] && break
        sleep 1
    done
    [ -n "$win" ] || { tail -n 30 "$LOGS/run.log"; die "scripts/run.sh showed no window"; }
    say "the prank is up $((SECONDS - start)) s after the command"
    local diff=""
    for _ in $(seq 50); do
        xwd -root -silent > "$LOGS/during.xwd"
        diff=$(compare -metric AE "$LOGS/before.xwd" "$LOGS/during.xwd" null: 2>&1 | cut -d' ' -f1) || true
        [ "$diff" = 0 ] && break
        sleep 0.2
    done
    convert "$LOGS/during.xwd" "$LOGS/during.png"
    [ "$diff" = 0 ] || die "the frozen screen differs from the desktop in $diff pixels ($LOGS/during.png)"
    say "the screen is unchanged under the prank (0 pixels differ)"
    # The caption shows for a second, then the program ends.
    xdotool key F1
    local caption=""
    for _ in $(seq 40); do
        xwd -root -silent > "$LOGS/f1.xwd" || true
        cmp -s "$LOGS/before.xwd" "$LOGS/f1.xwd" || { caption=seen; break; }
        sleep 0.05
    done
    [ -n "$caption" ] || die "nothing showed after F1"
    convert "$LOGS/f1.xwd" "$LOGS/f1.png"
    for _ in $(seq 100); do [ -e "$LOGS/run.status" ] && break; sleep 0.1; done
    [ -e "$LOGS/run.status" ] || die "scripts/run.sh did not end within 10 s of F1"
    local status
    status=$(cat "$LOGS/run.status")
    [ "$status" = 255 ] || { tail -n 30 "$LOGS/run.log"; die "scripts/run.sh ended with $status, not 255"; }
    say "F1 showed the caption ($LOGS/f1.png) and ended it with status 255"
    kill "$XVFB_PID"; XVFB_PID=""
    end_inside
    [ -n "${REHEARSAL_KEEP:-}" ] || remove_root "$DIR/run"
}

# --- the second command: every test ---------------------------------------------

# Runs the test command in the root; LOG names its log. Says how it ended
# and which cases failed; its status is the command's.
test_command() { # LOG
    local start=$SECONDS status=0
    export -f in_root
    in_group timeout 7200 bash -c 'in_root "$1" CI=true -- bash -c "cd /root/stillo && exec scripts/test.sh"' \
        test "$DIR/new" </dev/null >"$1" 2>&1
    wait "${GROUPS_STARTED[-1]}" || status=$?
    grep -E '^== (phase|total)|tests passed|tests failed|^\s+[0-9]+ - ' "$1" |
        tee -a "$LOGS/rehearsal.log" || true
    end_inside
    say "scripts/test.sh ended with status $status after $((SECONDS - start)) s"
    return "$status"
}

rehearse_test() {
    local status=0
    say "the second command: CI=true scripts/test.sh (log: $LOGS/test.log)"
    test_command "$LOGS/test.log" || status=$?
    # Once more on the same machine, everything cached: the warm run (also
    # after a failure, whose figures still count).
    if [ "${REHEARSAL_WARM:-1}" != 0 ]; then
        say "the second command again, warm (log: $LOGS/test-warm.log)"
        test_command "$LOGS/test-warm.log" || status=$?
    fi
    [ "$status" = 0 ] || die "the test command failed"
}

[ "$ONLY" = test ] || rehearse_run
[ "$ONLY" = run ] || rehearse_test
say "done"
