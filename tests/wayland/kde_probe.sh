#!/usr/bin/env bash
# By hand, not in the suite yet: KDE Plasma 5.27's KWin on its virtual
# backend, composited with OpenGL on Mesa's llvmpipe (no GPU, no /dev/dri),
# which offers KWin's screenshot service (org.kde.KWin.ScreenShot2), with
# xdg-desktop-portal-kde; runs the program through the portal and compares
# KWin's own screenshots before and during the prank.
#
# Usage (root, from the checkout): tests/wayland/kde_probe.sh PROGRAM
# Needs kwin-wayland xdg-desktop-portal-kde qtwayland5 plasma-workspace
# qml-module-org-kde-kirigami2 qml-module-qtquick-controls2
# qml-module-qtquick-layouts (the portal's screenshot dialog loads its QML
# even when it asks nothing), installed with --no-install-recommends.
# What is missing for a full case: typing into KWin (no virtual keyboard a
# test may use) and a desktop to look at (no plasmashell).
CASE=kde
. "$(dirname "$0")/session.sh"
SESSION_DESKTOP=KDE
session_dir stillo-kde portal_shot.py
SESSION_PORTAL=1 service_dir
cp /usr/bin/kwin_wayland "$SESSION_DIR/bin/kwin_wayland"   # without its file capability, which this machine refuses to exec
mkdir -p "$SESSION_DIR/home/Pictures"; chown -R "$SESSION_USER:$SESSION_GROUP" "$SESSION_DIR"
unset WAYLAND_DISPLAY SWAYSOCK DISPLAY
start_bus "$SESSION_DIR/dbus.conf" "$SESSION_DIR/run/bus" "$SESSION_DIR/dbus.log"
as_user env KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 LIBGL_ALWAYS_SOFTWARE=1 KWIN_COMPOSE=O2 QT_LOGGING_RULES='kwin_*.debug=true' \
    "$SESSION_DIR/bin/kwin_wayland" --virtual --width 1366 --height 768 --socket wayland-kde \
    >"$SESSION_DIR/kwin.log" 2>&1 &
SESSION_PIDS+=($!)
for _ in $(seq 100); do [ -S "$SESSION_DIR/run/wayland-kde" ] && break; sleep 0.1; done
WAYLAND_DISPLAY=wayland-kde
as_user dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME QT_QPA_PLATFORM=wayland
sleep 2
grep -E 'compositing has been|QPainter' "$SESSION_DIR/kwin.log"
as_user gdbus introspect --session --dest org.kde.KWin --object-path /org/kde/KWin/ScreenShot2 2>&1 | head -5
install -m 755 "$WAYLAND_TESTS/kwin_shot.py" "$SESSION_DIR/bin/shot2.py"
as_user foot -e sh -c 'echo "A window on the desktop: nothing here may move."; exec sleep 86400' >/dev/null 2>&1 &
sleep 3
as_user "$SESSION_DIR/bin/shot2.py" "$SESSION_DIR/home/before.raw"
UPROG=$(user_copy "$1")
t0=$(now)
as_user env GDK_BACKEND=wayland STILLO_CAPTURE=portal NO_AT_BRIDGE=1 "$UPROG" > "$SESSION_DIR/out.txt" 2> "$SESSION_DIR/err.txt" &
APP=$!
sleep 12
as_user "$SESSION_DIR/bin/shot2.py" "$SESSION_DIR/home/during.raw"
for f in before during; do convert -size 1366x768 -depth 8 "bgra:$SESSION_DIR/home/$f.raw" -alpha off "$SESSION_DIR/$f.png"; done
log "differing pixels: $(compare -metric AE "$SESSION_DIR/before.png" "$SESSION_DIR/during.png" null: 2>&1)"
log "after $(since "$t0") s: stderr: $(cat "$SESSION_DIR/err.txt")"
as_user "$SESSION_DIR/bin/portal_shot.py" 2>&1 | head -5
kill $APP 2>/dev/null
tail -20 "$SESSION_DIR/dbus.log"
session_stop
