#!/usr/bin/env bash
# Installs the Linux build into a scratch prefix and checks what lands there.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
fails=0
for f in bin/stillo share/applications/stillo.desktop share/icons/hicolor/32x32/apps/stillo.png; do
    if [ -e "$prefix/$f" ]; then echo "ok: $f"; else echo "FAIL: $f not installed"; fails=1; fi
done
[ -x "$prefix/bin/stillo" ] || { echo "FAIL: bin/stillo not executable"; fails=1; }
desktop-file-validate "$prefix/share/applications/stillo.desktop" || fails=1
# KWin serves its screenshot service to a program whose menu entry names
# the very file that runs, by absolute path, and declares the service.
entry=$prefix/share/applications/stillo.desktop
for line in "Exec=$prefix/bin/stillo" "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"; do
    grep -qxF "$line" "$entry" || { echo "FAIL: the menu entry has no line $line"; fails=1; }
done
/usr/bin/python3 "$2/tests/check_resources.py" png "$prefix/share/icons/hicolor/32x32/apps/stillo.png" || fails=1
exit $fails
