#!/usr/bin/python3
"""Stands in for the systemd user manager on a test session's bus, saying
that IBus runs as a user service, as it does in a GNOME session that has it.

Otherwise GNOME Shell starts ibus-daemon itself, with JavaScript run in the
forked child before the exec: with the shell's other threads busy that child
can hang on a lock, and the shell waits for it forever (seen once in a few
starts with two monitors on a busy machine). Every other unit is unknown.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

UNITS = {"org.freedesktop.IBus.session.GNOME.service"}

XML = """
<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="GetUnit">
      <arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
</node>
"""


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    (unit,) = params.unpack()
    if method == "GetUnit" and unit in UNITS:
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/systemd1/unit/ibus",)))
    else:
        invocation.return_dbus_error("org.freedesktop.systemd1.NoSuchUnit",
                                     f"Unit {unit} not loaded.")


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/org/freedesktop/systemd1", info, on_call, None, None)
    # Gone with the session's bus, or if the name is taken from us.
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.systemd1",
                                   Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *_: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
