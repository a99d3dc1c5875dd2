#!/usr/bin/python3
"""A person's window for the tests, where foot cannot run (foot 1.13 divides
by an output's physical size, which KWin's virtual outputs give as 0): a
GTK 3 window titled TITLE showing a line of text and a steady text cursor.
With FILE, every key that reaches it appends its name and a newline there.

Usage: witness.py TITLE [FILE]
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main(argv):
    title = argv[0]
    keys = open(argv[1], "a", buffering=1) if len(argv) > 1 else None
    # A blinking cursor would change the desktop between two screenshots.
    Gtk.Settings.get_default().set_property("gtk-cursor-blink", False)
    window = Gtk.Window(title=title)
    window.set_default_size(560, 120)
    view = Gtk.TextView()
    view.get_buffer().set_text("A window on the desktop: nothing here may move.")
    view.set_editable(False)
    view.set_cursor_visible(True)
    window.add(view)

    def on_key(_widget, event):
        if keys:
            keys.write(Gdk.keyval_name(event.keyval) + "\n")
        return True          # the text stays as it is

    window.connect("key-press-event", on_key)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
