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
/usr/bin/python3 "$2/tests/check_resources.py" png "$prefix/share/icons/hicolor/32x32/apps/stillo.png" || fails=1
exit $fails
