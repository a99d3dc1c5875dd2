#!/usr/bin/env bash
# By hand, not in the suite: KDE Plasma 6.3 (Debian 13). Its KWin renders
# with OpenGL on its virtual backend only on a DRM render node, and this
# machine's kernel has no DRM at all (no /dev/dri, none in /proc/devices),
# so KWin 6 composites with QPainter and offers no screenshot service;
# kde_no_opengl checks that the program then refuses in one line, KDE's
# portal failing with KWin. Debian 13's root with Plasma 6.3 is one of its
# own (3.1 GB, 6 min 30 s to make), apart from the suite's.
#
# Usage (root, from the checkout): tests/wayland/kde6.sh BUILD_DIR [CASE]
export DEBIAN13_EXTRA_PKGS="kwin-wayland xdg-desktop-portal-kde qt6-wayland plasma-workspace"
here=$(dirname "$0")
echo "DRM devices: $(ls /dev/dri 2>&1 | head -1); in the kernel: $(grep -c drm /proc/devices)"
exec "$here/e2e_debian13.sh" "${2:-kde_no_opengl}" "$1"
