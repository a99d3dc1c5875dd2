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
#   DEBIAN13_EXTRA_PKGS="..."    a root with these packages too, apart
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
# A probe may ask for more (DEBIAN13_EXTRA_PKGS): a root of its own.
# shellcheck disable=SC2206
PKGS+=(${DEBIAN13_EXTRA_PKGS:-})
# Wine 10 runs a 32-bit Windows program inside its 64-bit processes (WoW64),
# as Windows does, once it has the 32-bit Windows side of its libraries: the
# PE files of the i386 package of the same version, put where the 64-bit
# Wine looks for them. WoW64 gives each 32-bit thread its %fs by a 32-bit
# system call, which a kernel without 32-bit emulation does not take: there
# the 32-bit Wine of the same version runs whole under qemu-i386 user-mode
# emulation (tests/wine10-run.sh chooses). Its Linux side and loaders go to
# /opt/wine32, sharing the PE files and data; the 32-bit libraries it loads
# to their own multiarch folders in /usr; qemu-i386 itself to
# /usr/local/bin. The root keeps one architecture for dpkg, and nothing
# 32-bit runs while it is made.
WINE32_LIBS=(libc6 libx11-6 libxext6 libxrender1 libxcursor1 libxfixes3 libxi6 libxinerama1
             libxrandr2 libxcomposite1 libxxf86vm1 libfreetype6 libfontconfig1)
WINE32='set -e
    v=$(dpkg-query -W -f="\${Version}" libwine)
    d=/var/tmp/wine-i386 t=/opt/wine32
    o="-o APT::Architectures::=i386 -o APT::Architecture=i386 -o Dir::State::Lists=$d/lists
       -o Dir::State::status=$d/status -o APT::Sandbox::User=root"
    mkdir -p "$d/lists/partial" "$d/debs"
    : > "$d/status"
    cd "$d/debs"
    apt-get $o update -q
    # The libraries and what they need, resolved against an empty system;
    # packages for all architectures are in the root already.
    libs=$(apt-get $o install -s --no-install-recommends "$@" |
           sed -n "s/^Inst \([^ :]*\)[^ ]* (\([^ ]*\) .*\[i386\]).*/\1:i386=\2/p")
    apt-get $o download "libwine:i386=$v" "wine32:i386=$v" "wine32-preloader:i386=$v" $libs
    apt-get download qemu-user
    # WoW64: the PE side beside the 64-bit Wine.
    dpkg-deb --fsys-tarfile libwine_*_i386.deb | tar -x -C "$d" ./usr/lib/i386-linux-gnu/wine
    cp -an "$d/usr/lib/i386-linux-gnu/wine/i386-windows/." /usr/lib/x86_64-linux-gnu/wine/i386-windows/
    test -f /usr/lib/x86_64-linux-gnu/wine/i386-windows/ntdll.dll
    # Emulated: the Linux side in a tree of its own, the libraries where
    # the 32-bit loader looks for them.
    mkdir -p $t/usr/lib/i386-linux-gnu/wine $t/usr/lib/wine32
    mv "$d/usr/lib/i386-linux-gnu/wine/i386-unix" $t/usr/lib/i386-linux-gnu/wine/
    ln -s /usr/lib/x86_64-linux-gnu/wine/i386-windows $t/usr/lib/i386-linux-gnu/wine/
    mkdir -p $t/usr/share
    ln -s /usr/share/wine $t/usr/share/wine
    for f in *.deb; do
        case $f in
        libwine_*|qemu-user_*) ;;
        wine32_*|wine32-preloader_*) dpkg-deb -x "$f" $t ;;
        *) dpkg-deb -x "$f" / ;;
        esac
    done
    rm -rf $t/usr/share/doc $t/usr/share/lintian
    ldconfig
    # Wine starts each new process through "wine-preloader" beside the
    # preloader it runs under, failing that through "wine" there, and the
    # kernel must run neither: the loader moves away, the preloader keeps
    # only a name no one asks for, and a script that starts qemu takes the
    # place of "wine" (wine32_start). The server is the 64-bit one, of the
    # same version.
    mv $t/usr/lib/wine/wine $t/usr/lib/wine32/wine
    rm -f $t/usr/lib/wine/wine-preloader $t/usr/lib/wine/wineserver $t/usr/lib/wine/wineserver32
    ln -s /usr/lib/wine/wineserver64 $t/usr/lib/wine/wineserver
    dpkg-deb --fsys-tarfile qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 > /usr/local/bin/qemu-i386
    chmod 755 /usr/local/bin/qemu-i386
    cd /
    rm -rf "$d"
    test -f $t/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so'
# Bump when the way the root is made changes.
LAYOUT=5
SIGNALS=$HERE/scripts/wine32-signals.c
KEY=$({ printf '%s\n' "$SUITE" "$LAYOUT" "${PKGS[@]}" "${WINE32_LIBS[@]}"; cat "$SIGNALS"; } |
      sha1sum | cut -c1-12)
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

# What the emulated Wine needs besides its packages: the repairs to qemu's
# signal frames, preloaded into each of its processes (built here: the root
# has no compiler, and the file needs no 32-bit headers), and the script
# that starts each process of it under qemu. The 64-bit programs it starts
# (this script, the server) inherit the preload: an empty library of that
# name on their side keeps them quiet.
wine32_start() { # ROOT
    cc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding -Wall -Wextra \
        -o "$1/usr/lib/i386-linux-gnu/wine32-signals.so" "$SIGNALS" >> "$W/setup.log" 2>&1 &&
    cc -O2 -fPIC -shared -nostdlib -o "$1/usr/lib/x86_64-linux-gnu/wine32-signals.so" \
        -x c /dev/null >> "$W/setup.log" 2>&1 \
        || { tail -30 "$W/setup.log" >&2; die "cannot build $SIGNALS"; }
    cat > "$1/opt/wine32/usr/lib/wine/wine" <<'EOF'
#!/bin/sh
# A 32-bit Wine process under qemu-i386. Not qemu's -L: its path lookups
# share a lock that a fork can leave held for good. No core files: qemu
# writes them into the prefix.
ulimit -c 0
WINELOADERNOEXEC=1 exec /usr/local/bin/qemu-i386 -E 'LD_PRELOAD=/usr/$LIB/wine32-signals.so' \
    /opt/wine32/usr/lib/wine/wine-preloader.static /opt/wine32/usr/lib/wine32/wine "$@"
EOF
    chmod 755 "$1/opt/wine32/usr/lib/wine/wine"
}

make_root() {
    local start=$SECONDS tmp=$W/root.new
    command -v debootstrap >/dev/null || die "needs debootstrap (scripts/install-deps.sh early)"
    command -v cc >/dev/null || die "needs a C compiler (scripts/install-deps.sh early)"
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
    local t_pkgs=$((SECONDS - start - t_boot))
    (enter sh -c "$WINE32" wine32 "${WINE32_LIBS[@]/%/:i386}") >> "$W/setup.log" 2>&1 \
        || { tail -30 "$W/setup.log" >&2; die "adding Wine's 32-bit side failed"; }
    wine32_start "$tmp"
    local t_wine32=$((SECONDS - start - t_boot - t_pkgs))
    mv "$tmp" "$W/root"
    ROOT=$W/root
    local versions
    versions=$(enter dpkg-query -W -f='${Package} ${Version}\n' wine64 gnome-shell sway \
               libwxgtk3.2-1t64 | tr '\n' ';')
    cat > "$W/VERSIONS" <<EOF
$versions
size $(du -sm "$ROOT" | cut -f1) MB; seconds: debootstrap $t_boot, packages $t_pkgs, Wine's 32-bit side $t_wine32, total $((SECONDS - start))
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
