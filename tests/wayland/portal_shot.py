#!/usr/bin/python3
"""Asks the xdg Screenshot portal for a picture of the screen, the way the
port has to, and prints how long the answer took.

Usage: portal_shot.py [COUNT]   prints one line a call: "ms uri"
Exit status 1 when the portal is missing or answers anything but success.

The dance: the answer comes as a Response signal on a Request object whose
path is known before the call (from our unique bus name and the
handle_token option), and the signal goes to the caller alone, so the
subscription must be in place before the call is made.
"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


def screenshot(bus, token, timeout_s=10.0):
    """One call; returns (response code, results dict). Code 0 is success."""
    sender = bus.get_unique_name()[1:].replace(".", "_")
    request = f"{PATH}/request/{sender}/{token}"
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_bus, _sender, _path, _iface, _signal, params):
        answer["code"], answer["results"] = params.unpack()
        loop.quit()

    # The match rule goes to the bus before the call, on the same connection.
    sub = bus.signal_subscribe(None, "org.freedesktop.portal.Request", "Response",
                               request, None, Gio.DBusSignalFlags.NONE, on_response)
    try:
        options = {"handle_token": GLib.Variant("s", token),
                   "interactive": GLib.Variant("b", False),
                   "modal": GLib.Variant("b", False)}
        handle = bus.call_sync(PORTAL, PATH, "org.freedesktop.portal.Screenshot", "Screenshot",
                               GLib.Variant("(sa{sv})", ("", options)),
                               GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE,
                               int(timeout_s * 1000), None).unpack()[0]
        if handle != request:   # portals older than 0.9 choose the path themselves
            raise RuntimeError(f"unexpected request path {handle}")
        GLib.timeout_add(int(timeout_s * 1000), loop.quit)
        if "code" not in answer:
            loop.run()
    finally:
        bus.signal_unsubscribe(sub)
    if "code" not in answer:
        raise RuntimeError("no Response within the time allowed")
    return answer["code"], answer["results"]


def main(argv):
    count = int(argv[0]) if argv else 1
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for i in range(count):
        start = time.monotonic()
        try:
            code, results = screenshot(bus, f"stillo{i}")
        except (GLib.Error, RuntimeError) as err:
            print(f"portal_shot: {err}", file=sys.stderr)
            return 1
        took = (time.monotonic() - start) * 1000
        if code != 0:
            print(f"portal_shot: response {code}", file=sys.stderr)
            return 1
        print(f"{took:.0f} {results.get('uri', '')}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
