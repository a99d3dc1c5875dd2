#!/usr/bin/python3
"""A stand-in for the prank, used only to prove the Wayland harness.

It behaves as the port should, seen from outside: grim copies the focused
output (the Screenshot portal does with STILLO_CAPTURE=portal), a borderless full-screen GTK window titled "Stillo" shows the copy,
keys and clicks are swallowed, F9 opens a modal box titled "Stillo!", F1 draws
a blue "Stillo!" in the middle, waits one second and exits with status 255.
FIXTURE_FAULT makes it misbehave in one way, so a run shows the harness
catching that fault: black, shifted, escape_quits, click_draws, no_caption,
no_about, about_unfocused, exit_zero, stderr_noise, first_output (copies the first output
wherever the window goes), portal_uncut (shows the portal's whole picture).
"""
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

FAULT = os.environ.get("FIXTURE_FAULT", "")


def focused_output():
    """The output to copy: its name, scale and place in the layout."""
    outputs = json.loads(subprocess.run(["swaymsg", "-r", "-t", "get_outputs"],
                                        check=True, capture_output=True).stdout)
    chosen = outputs[0] if FAULT == "first_output" else next(o for o in outputs if o["focused"])
    return chosen["name"], chosen["scale"], chosen["rect"]


def capture_portal(rect):
    """The portal's picture holds every output: cut out the one wanted."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from portal_shot import screenshot
    from gi.repository import Gio
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    code, results = screenshot(bus, f"fixture{os.getpid()}")
    if code != 0:
        raise OSError(f"the portal answered {code}")
    whole = GdkPixbuf.Pixbuf.new_from_file(GLib.filename_from_uri(results["uri"])[0])
    if FAULT == "portal_uncut":
        return whole
    return whole.new_subpixbuf(rect["x"], rect["y"], rect["width"], rect["height"])


def capture():
    """The picture and the scale of its output."""
    name, scale, rect = focused_output()
    if os.environ.get("STILLO_CAPTURE") == "portal":
        return capture_portal(rect), scale
    ppm = subprocess.run(["grim", "-t", "ppm", "-o", name, "-"],
                         check=True, capture_output=True).stdout
    loader = GdkPixbuf.PixbufLoader.new_with_type("pnm")
    loader.write(ppm)
    loader.close()
    return loader.get_pixbuf(), scale


class Prank(Gtk.Window):
    def __init__(self, picture, scale):
        super().__init__(title="Stillo")
        self.set_decorated(False)
        if FAULT == "black":
            picture.fill(0x000000ff)
        if scale > 1:
            # One picture pixel to one device pixel (needs python3-gi-cairo).
            image = Gtk.Image.new_from_surface(
                Gdk.cairo_surface_create_from_pixbuf(picture, int(scale), None))
        else:
            image = Gtk.Image.new_from_pixbuf(picture)
        image.set_halign(Gtk.Align.START)
        image.set_valign(Gtk.Align.START)
        image.set_margin_start(1 if FAULT == "shifted" else 0)
        # The caption: a label with no background over the picture.
        self.caption = Gtk.Label()
        self.caption.set_markup('<span foreground="#0000ff" font="DejaVu Sans Bold 24">Stillo!</span>')
        self.caption.set_no_show_all(True)
        overlay = Gtk.Overlay()
        overlay.add(image)
        overlay.add_overlay(self.caption)
        events = Gtk.EventBox()
        events.add(overlay)
        events.connect("button-press-event", self.on_button)
        self.add(events)
        self.connect("key-press-event", self.on_key)
        self.connect("delete-event", lambda *a: True)
        self.fullscreen()
        self.show_all()

    def on_button(self, widget, event):
        if FAULT == "click_draws":
            self.caption.show()
        return True

    def on_key(self, widget, event):
        key = event.keyval
        if key == Gdk.KEY_F1:
            if FAULT != "no_caption":
                self.caption.show()
            GLib.timeout_add(1000, self.finish)
        elif key == Gdk.KEY_F9 and FAULT != "no_about":
            box = Gtk.MessageDialog(transient_for=self, modal=True, title="Stillo!",
                                    message_type=Gtk.MessageType.INFO,
                                    buttons=Gtk.ButtonsType.OK, text="Stillo! A desktop prank.")
            if FAULT != "about_unfocused":
                # sway shows a box over a full-screen window without the
                # keyboard: it is asked to focus the box until it can.
                GLib.timeout_add(30, focus_box)
            box.run()
            box.destroy()
        elif key == Gdk.KEY_Escape and FAULT == "escape_quits":
            self.finish(0)
        return True

    def finish(self, status=None):
        self.status = (0 if FAULT == "exit_zero" else 255) if status is None else status
        Gtk.main_quit()


def focus_box():
    """True (ask again) until sway has focused our box."""
    done = subprocess.run(["swaymsg", f'[pid={os.getpid()} title="^Stillo!$"] focus'],
                          capture_output=True).returncode == 0
    return not done


def main():
    if FAULT == "stderr_noise":
        print("fixture: some noise", file=sys.stderr)
    try:
        picture, scale = capture()
    except (subprocess.CalledProcessError, StopIteration, OSError, GLib.Error, RuntimeError) as err:
        print(f"stillo: cannot copy the screen: {err}", file=sys.stderr)
        sys.exit(255)
    prank = Prank(picture, scale)
    Gtk.main()
    sys.exit(prank.status)


if __name__ == "__main__":
    main()
