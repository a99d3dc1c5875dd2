#!/usr/bin/env bash
# Installs the Debian packages that a task needs, and only the missing ones.
# Usage: scripts/install-deps.sh build|windows|early|test
#   build    the Linux program
#   windows  the cross-built Windows executables: the toolchain, and the
#            source entries of the machine's own Debian archive
#   early    what windows needs, and debootstrap and gcc (the Debian 13
#            root builds a 32-bit library with it), with the package lists
#            made fresh for test: the long builds start on that while the
#            rest installs (scripts/test.sh)
#   test     everything the tests need; no list update after early
#            (STILLO_APT_UPDATED=1), which other apt users run beside
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libwxgtk3.2-dev libgtk-3-dev libwayland-dev fonts-dejavu-core
            dpkg-dev file ccache)
# KDE Plasma 5.27 on Wayland: KWin, KDE's portal, and the QML modules its
# screenshot dialog loads even when it asks nothing (193 packages, 183 MB
# to fetch, 474 MB installed, 1 min 45 s beside the other jobs).
kde_pkgs=(kwin-wayland xdg-desktop-portal-kde qtwayland5 plasma-workspace
          qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts)
# git and procps come with others' recommendations, and are named all the
# same: the reproducibility check lists the checkout's files with git, the
# harness uses ps, pgrep and pkill.
test_pkgs=(xvfb xauth openbox xdotool imagemagick x11-apps x11-utils x11-xserver-utils libgtest-dev bc desktop-file-utils python3
           gcc libx11-dev libxext-dev feh xterm xfwm4 xfconf i3-wm picom xcompmgr fluxbox icewm dbus-daemon dbus-x11
           python3-pefile wine64 lintian debootstrap appstream man-db xz-utils git procps
           g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
           sway swaybg grim foot xwayland jq xdg-desktop-portal xdg-desktop-portal-wlr
           xdg-desktop-portal-gtk pipewire python3-gi gir1.2-gtk-3.0
           gnome-shell xdg-desktop-portal-gnome
           marco mate-settings-daemon-common muffin cinnamon-settings-daemon kwin-x11 kwin-style-breeze
           xserver-xorg-core xserver-xorg-video-dummy
           "${kde_pkgs[@]}")
# Taken without what they recommend: a headless shell needs none of the
# GNOME desktop's applications (95 MB of packages in place of about 340),
# the window managers of MATE, Cinnamon and KDE none of their desktops',
# Xorg with its dummy driver (two monitors for Wine) no graphics drivers, and
# KWin on Wayland none of Plasma's applications.
lean_pkgs=(gnome-shell xdg-desktop-portal-gnome
           marco mate-settings-daemon-common muffin cinnamon-settings-daemon kwin-x11 kwin-style-breeze
           xserver-xorg-core xserver-xorg-video-dummy "${kde_pkgs[@]}")

# ccache: scripts/test.sh hands every compile of the toolkit to it.
# googletest: the sources of the framework the Windows in-process tests use.
windows_pkgs=(cmake make dpkg-dev xz-utils python3 python3-pefile ccache googletest
              g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The toolkit for Windows is built from Debian's source packages: source
# entries derived from the machine's own (same archive, same suites).
# Prints whether any were added.
add_source_entries() {
    grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/ &&
        return
    echo "adding deb-src entries derived from the existing ones" >&2
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        for f in /etc/apt/sources.list.d/*.sources; do
            sed -e 's/^Types: deb$/Types: deb-src/' "$f"
        done | $sudo tee /etc/apt/sources.list.d/stillo-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/stillo-deb-src.list >/dev/null
    fi
    echo added
}

mode=${1:-build}
case "$mode" in
  build)   wanted=("${build_pkgs[@]}") ;;
  windows) wanted=("${windows_pkgs[@]}") ;;
  early)   wanted=("${windows_pkgs[@]}" debootstrap gcc) ;;
  test)    wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 build|windows|early|test" >&2; exit 2 ;;
esac
# The lists are made fresh for all that the tests will install.
listed=("${wanted[@]}")
[ "$mode" = early ] && listed+=("${build_pkgs[@]}" "${test_pkgs[@]}")
sources_added=""
case "$mode" in windows|early) sources_added=$(add_source_entries) ;; esac

# One query for all: dpkg reads its whole database each time it is asked.
declare -A installed=()
while read -r pkg status; do
  [ "$status" = "install ok installed" ] && installed[${pkg%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${listed[@]}" 2>/dev/null || true)
missing=() absent=()
for pkg in "${listed[@]}"; do
  [ -n "${installed[$pkg]:-}" ] && continue
  absent+=("$pkg")
  [[ " ${wanted[*]} " == *" $pkg "* ]] && missing+=("$pkg")
done
if [ -n "$sources_added" ] || { [ ${#absent[@]} -gt 0 ] && [ -z "${STILLO_APT_UPDATED:-}" ]; } ||
   { [[ $mode == windows || $mode == early ]] &&
     [ -z "$(apt-cache showsrc wxwidgets3.2 2>/dev/null | head -n 1)" ]; }; then
  $sudo apt-get update -q
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
full=() lean=()
for pkg in "${missing[@]}"; do
  if [[ " ${lean_pkgs[*]} " == *" $pkg "* ]]; then lean+=("$pkg"); else full+=("$pkg"); fi
done
[ ${#full[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${full[@]}"
[ ${#lean[@]} -eq 0 ] ||
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${lean[@]}"
# Fonts that come without fontconfig's trigger (the X11 core fonts'
# folders) leave its system cache stale: each program using fontconfig then
# scans them again until one writes the cache, and on a new machine the
# first cases, starting together, each did (an openbox that mapped no
# window for over 30 s).
if [[ $mode == build || $mode == test ]] && command -v fc-cache >/dev/null; then
  $sudo fc-cache
fi
