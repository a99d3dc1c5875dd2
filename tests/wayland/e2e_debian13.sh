#!/usr/bin/env bash
# The Wayland cases on Debian 13's desktops (GNOME 48, sway 1.10), with the
# program installed there from our .deb by apt, as a person installs it.
# The Debian 13 root that scripts/debian13.sh keeps in the cache stays as it
# is: each run installs into a layer of its own laid over it (overlayfs, in
# a mount namespace of the run's own), dropped at the end.
#
# Usage: e2e_debian13.sh CASE BUILD_DIR      (as root)
# Screenshots and logs stay in $E2E_KEEP (default /tmp/stillo-e2e-debian13).
# The root has no accessibility bus, which every desktop has: without
# NO_AT_BRIDGE=1 GLib would warn about it on the program's stderr.
set -euo pipefail
CASE=$1
BUILD=$(cd "$2" && pwd)
REPO=$(cd "$(dirname "$0")/../.." && pwd)
KEEP=${E2E_KEEP:-/tmp/stillo-e2e-debian13}

[ "$(id -u)" = 0 ] || { echo "e2e_debian13: needs root (mounts and chroot)" >&2; exit 1; }
ROOT=$("$REPO/scripts/debian13.sh" --root)
LAYER=$(mktemp -d /tmp/stillo-debian13-layer.XXXXXX)
trap 'rm -rf "$LAYER"' EXIT
mkdir -p "$LAYER"/{upper,work,deb}
chmod 755 "$LAYER" "$LAYER/deb"   # apt reads the .deb as its own user

cpack --config "$BUILD/CPackConfig.cmake" -B "$LAYER/deb" >"$LAYER/cpack.log" 2>&1 \
    || { cat "$LAYER/cpack.log"; exit 1; }
DEB=$(echo "$LAYER"/deb/stillo_*_amd64.deb)
[ -f "$DEB" ] || { echo "e2e_debian13: no stillo_*_amd64.deb from cpack" >&2; exit 1; }
chmod 644 "$DEB"

# Inside: the package installed offline (its libraries are in the root),
# then the case on the installed program.
INSIDE='set -e
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o Debug::NoLocking=1 "$1" >/tmp/stillo-apt.$$ 2>&1 || { cat /tmp/stillo-apt.$$; exit 1; }
    grep -E "^(Setting up|Unpacking) stillo" /tmp/stillo-apt.$$ || true
    rm -f /tmp/stillo-apt.$$
    echo "installed: $(dpkg-query -W -f "\${Package} \${Version}" stillo)"
    echo "desktops: gnome-shell $(dpkg-query -W -f "\${Version}" gnome-shell)," \
         "sway $(dpkg-query -W -f "\${Version}" sway)"
    exec "$2" "$3" /usr/bin/stillo'

# The layer goes over the root's own path, so the root's script enters it.
unshare --mount sh -c 'set -e; mount --make-rprivate /
    mount -t overlay stillo13 -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$1"
    shift 2; exec "$@"' layer "$ROOT" "$LAYER" \
    env DEBIAN13_ENV="E2E_KEEP=$KEEP E2E_ENV=NO_AT_BRIDGE=1" "$REPO/scripts/debian13.sh" \
    sh -c "$INSIDE" inside "$DEB" "$REPO/tests/wayland/e2e.sh" "$CASE"
