#!/usr/bin/python3
"""kwin_shot.py FILE: KWin's ScreenShot2 CaptureWorkspace into FILE as raw BGRA; prints WxH."""
import os, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
r, w = os.pipe()
fds = Gio.UnixFDList.new_from_array([w])
res, _ = bus.call_with_unix_fd_list_sync("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
    "org.kde.KWin.ScreenShot2", "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0)),
    None, Gio.DBusCallFlags.NONE, 5000, fds, None)
os.close(w)
meta = res.unpack()[0]
data = b""
while True:
    chunk = os.read(r, 1 << 20)
    if not chunk:
        break
    data += chunk
open(sys.argv[1], "wb").write(data)
print(f"{meta['width']}x{meta['height']} format {meta['format']} stride {meta['stride']}")
