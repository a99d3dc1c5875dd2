#!/usr/bin/env bash
# A Debian 13 (trixie) root for the tests that need today's desktops: Wine 10,
# GNOME 48, sway 1.10. Made once with debootstrap from the machine's own
# Debian mirror into ${XDG_CACHE_HOME:-~/.cache}/stillo-debian13/<key>/root,
# keyed by the package list below; nothing is installed on the host but
# debootstrap itself.
#
#   debian13.sh --setup          make the root (done by the first run too)
#   debian13.sh --root           print the root's path (made if missing)
#   debian13.sh --ready          print the root's path if it is made already
#   debian13.sh CMD [ARGS...]    run CMD as root inside it; the exit status
#                                is CMD's
#
# CMD sees the host's /dev, /sys, /tmp (X and Wayland sockets, the tests'
# work folders), a /proc of its own mount, the checkout and the user's cache
# at the paths they have on the host. The mounts live in a mount namespace
# of their own and go with the command. DEBIAN13_BIND="PATH ..." binds more.
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${STILLO_CACHE13:-${XDG_CACHE_HOME:-$HOME/.cache}/stillo-debian13}
SUITE=trixie

# What the tests run in the root, taken without what it recommends.
PKGS=(
    # Wine 10: the Windows executables on a scaled display.
    wine64 libwine fonts-wine
    # The program's own libraries, so that apt installs the .deb offline.
    libwxgtk3.2-1t64 libgtk-3-0t64 libcairo2 libwayland-client0 libx11-6
    # GNOME 48 and sway 1.10 with their portals, and what the Wayland
    # harness drives them with.
    gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
    sway swaybg grim foot xwayland xdg-desktop-portal-wlr wtype pipewire
    python3 python3-gi gir1.2-gtk-3.0 dbus-daemon dbus-x11 jq bc procps psmisc
    # X tools for the harness: screenshots, input, comparison.
    xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-dejavu-core
)
# Wine 10 runs a 32-bit Windows program inside its 64-bit processes (WoW64),
# as Windows does, once it has the 32-bit Windows side of its libraries: the
# PE files of the i386 package of the same version, put where the 64-bit
# Wine looks for them. None of its Linux code, so the root keeps one
# architecture.
WOW64='set -e
    v=$(dpkg-query -W -f="\${Version}" libwine)
    d=/var/tmp/wine-i386
    o="-o APT::Architectures::=i386 -o APT::Architecture=i386 -o Dir::State::Lists=$d/lists
       -o APT::Sandbox::User=root"
    mkdir -p "$d/lists/partial"
    cd "$d"
    apt-get $o update -q
    apt-get $o download "libwine:i386=$v"
    dpkg-deb --fsys-tarfile libwine_*_i386.deb | tar -x ./usr/lib/i386-linux-gnu/wine/i386-windows
    cp -an usr/lib/i386-linux-gnu/wine/i386-windows/. /usr/lib/x86_64-linux-gnu/wine/i386-windows/
    cd /
    rm -rf "$d"
    test -f /usr/lib/x86_64-linux-gnu/wine/i386-windows/ntdll.dll'
# Bump when the way the root is made changes.
LAYOUT=2
KEY=$(printf '%s\n' "$SUITE" "$LAYOUT" "${PKGS[@]}" | sha1sum | cut -c1-12)
W=$CACHE/$KEY
ROOT=$W/root

die() { echo "debian13: $*" >&2; exit 1; }

# The machine's Debian mirror (deb822 or one-line sources).
mirror() {
    local m
    m=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\/\{0,1\}\)$/\1/p' \
            /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
    [ -n "$m" ] || m=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' \
                           /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
    echo "${m:-http://deb.debian.org/debian}"
}

# Runs CMD in the root with the mounts it needs, in a mount namespace that
# ends with it.
enter() { # CMD...
    local binds=("$HERE" /tmp) b
    [ -d "${XDG_CACHE_HOME:-$HOME/.cache}" ] && binds+=("${XDG_CACHE_HOME:-$HOME/.cache}")
    # shellcheck disable=SC2206
    binds+=(${DEBIAN13_BIND:-})
    local script='set -e; r=$1; shift; n=$1; shift
        mount --make-rprivate /
        mount --rbind /dev "$r/dev"; mount --rbind /sys "$r/sys"
        mount -t proc proc "$r/proc"
        i=0; while [ $i -lt "$n" ]; do
            mkdir -p "$r$1"; mount --rbind "$1" "$r$1"; shift; i=$((i + 1)); done
        exec chroot "$r" "$@"'
    for b in "${binds[@]}"; do [ -e "$b" ] || die "cannot bind $b: no such path"; done
    exec unshare --mount sh -c "$script" enter "$ROOT" "${#binds[@]}" "${binds[@]}" \
        env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
        ${DISPLAY:+DISPLAY=$DISPLAY} ${TERM:+TERM=$TERM} ${DEBIAN13_ENV:-} "$@"
}

make_root() {
    local start=$SECONDS tmp=$W/root.new
    command -v debootstrap >/dev/null || die "needs debootstrap (scripts/install-deps.sh test)"
    rm -rf "$W"
    mkdir -p "$W"
    echo "debian13: making a Debian 13 root in $W" >&2
    debootstrap --variant=minbase "$SUITE" "$tmp" "$(mirror)" > "$W/setup.log" 2>&1 \
        || { tail -20 "$W/setup.log" >&2; die "debootstrap failed"; }
    local t_boot=$((SECONDS - start))
    # No daemons started by maintainer scripts; no documentation.
    printf '#!/bin/sh\nexit 101\n' > "$tmp/usr/sbin/policy-rc.d"
    chmod +x "$tmp/usr/sbin/policy-rc.d"
    cat > "$tmp/etc/dpkg/dpkg.cfg.d/stillo" <<'EOF'
force-unsafe-io
path-exclude /usr/share/doc/*
path-exclude /usr/share/man/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
EOF
    ROOT=$tmp
    (enter sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "$@" && apt-get clean' pkgs "${PKGS[@]}") >> "$W/setup.log" 2>&1 \
        || { tail -30 "$W/setup.log" >&2; die "installing the packages failed"; }
    (enter sh -c "$WOW64") >> "$W/setup.log" 2>&1 \
        || { tail -30 "$W/setup.log" >&2; die "adding Wine's 32-bit Windows side failed"; }
    mv "$tmp" "$W/root"
    ROOT=$W/root
    local versions
    versions=$(enter dpkg-query -W -f='${Package} ${Version}\n' wine64 gnome-shell sway \
               libwxgtk3.2-1t64 | tr '\n' ';')
    cat > "$W/VERSIONS" <<EOF
$versions
size $(du -sm "$ROOT" | cut -f1) MB; seconds: debootstrap $t_boot, packages $((SECONDS - start - t_boot)), total $((SECONDS - start))
EOF
    touch "$W/.done"
    sed 's/^/debian13: /' "$W/VERSIONS" >&2
}

setup() {
    mkdir -p "$CACHE"
    exec 9>"$CACHE/.lock"
    flock -n 9 || { echo "debian13: waiting for the root that another run is making" >&2; flock 9; }
    [ -f "$W/.done" ] || make_root
    exec 9>&-
}

case "${1:-}" in
""|-h|--help)
    sed -n '2,/^set -e/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
    ;;
--setup) setup ;;
--root) setup; echo "$ROOT" ;;
--ready) [ ! -f "$W/.done" ] || echo "$ROOT" ;;
*) setup; enter "$@" ;;
esac
