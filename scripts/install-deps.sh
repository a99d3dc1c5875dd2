#!/usr/bin/env bash
# Installs the Debian packages that a task needs, and only the missing ones.
# Usage: scripts/install-deps.sh build|test
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libwxgtk3.2-dev libgtk-3-dev libwayland-dev fonts-dejavu-core
            dpkg-dev file ccache)
test_pkgs=(xvfb xauth openbox xdotool imagemagick x11-apps x11-utils x11-xserver-utils libgtest-dev bc desktop-file-utils python3
           gcc libx11-dev libxext-dev feh xfwm4 xfconf i3-wm picom xcompmgr fluxbox icewm dbus-daemon dbus-x11
           python3-pefile wine64 lintian debootstrap appstream man-db xz-utils
           g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
           sway swaybg grim foot xwayland jq xdg-desktop-portal xdg-desktop-portal-wlr
           xdg-desktop-portal-gtk pipewire python3-gi gir1.2-gtk-3.0
           gnome-shell xdg-desktop-portal-gnome
           marco mate-settings-daemon-common muffin cinnamon-settings-daemon kwin-x11 kwin-style-breeze)
# Taken without what they recommend: a headless shell needs none of the
# GNOME desktop's applications (95 MB of packages in place of about 340),
# and the window managers of MATE, Cinnamon and KDE none of their desktops'.
lean_pkgs=(gnome-shell xdg-desktop-portal-gnome
           marco mate-settings-daemon-common muffin cinnamon-settings-daemon kwin-x11 kwin-style-breeze)

case "${1:-build}" in
  build) wanted=("${build_pkgs[@]}") ;;
  test)  wanted=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

# One query for all: dpkg reads its whole database each time it is asked.
declare -A installed=()
while read -r pkg status; do
  [ "$status" = "install ok installed" ] && installed[${pkg%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
full=() lean=()
for pkg in "${missing[@]}"; do
  if [[ " ${lean_pkgs[*]} " == *" $pkg "* ]]; then lean+=("$pkg"); else full+=("$pkg"); fi
done
[ ${#full[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${full[@]}"
[ ${#lean[@]} -eq 0 ] ||
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${lean[@]}"
