#!/usr/bin/python3
"""Talks to a GNOME Shell started with --unsafe-mode, over the session bus:
looks at its windows, takes screenshots and types through a virtual
keyboard and pointer inside the compositor (GNOME offers no Wayland
protocol for either).

Usage: gnome_shell.py ACTION [ARGS...]
  start SECONDS         waits for the shell, then: no animations, overview and
                        clock hidden; exits 1 with the reason if not in time
  view NAME             the window titled exactly NAME as JSON, or nothing
  count NAME            how many windows carry that title
  focused-monitor       index of the monitor with the keyboard focus
  animate               animations on, as on a person's GPU (the shell turns
                        them off where it renders in software); prints
                        whether they are
  shot FILE [X Y W H]   a PNG screenshot of the whole stage, or of that
                        area (much faster), no cursor
  key CHORD...          e.g. a, Return, F9, shift+F9, ctrl+c
  click X Y BUTTON...   stage coordinates; left, right or middle
  key-shots CHORD PREFIX SECONDS W H
                        shoots the centre of the WxH monitor (PREFIX-ref.png),
                        presses CHORD and shoots it again and again for up to
                        SECONDS until it changes (PREFIX-centre.png); then the
                        four bands around it and the centre once more
                        (PREFIX-top.png, -bottom, -left, -right, -again).
                        Prints the key's time, how many shots it took, the
                        changed shot's time and when the last shot began
  watch X Y W H SECONDS DIR COMMAND [ARG...]
                        shoots that area, starts COMMAND and shoots it again
                        as fast as the shell answers until its window titled
                        Stillo has stood full screen for SECONDS (30 s at
                        most); keeps in DIR the first as ref.png and each
                        shot that differs from it as MS.png (ms since the
                        start); prints the number of shots and of those
                        differing, COMMAND's pid, and the ms from the start
                        to its window full screen (-1: none came)
"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)

# Kept on the shell's global object: one keyboard and one pointer for the
# session, so a client sees the same devices from one call to the next.
DEVICES = """
const C = imports.gi.Clutter;
const seat = C.get_default_backend().get_default_seat();
if (!global._testKeyboard) {
    global._testKeyboard = seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE);
    global._testPointer = seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE);
}
const t = () => imports.gi.GLib.get_monotonic_time();
"""

MODIFIERS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L", "super": "Super_L"}
BUTTONS = {"left": 1, "middle": 2, "right": 3}

VIEW = """
(() => {
    const ws = global.get_window_actors().map(a => a.meta_window)
        .filter(w => w.get_title() === %s);
    if (%s) return ws.length;
    const w = ws[0];
    if (!w) return null;
    const r = w.get_frame_rect();
    return {name: w.get_title(), type: w.get_window_type(),
            fullscreen_mode: w.is_fullscreen() ? 1 : 0,
            visible: w.showing_on_its_workspace() && !w.minimized,
            focused: w.has_focus(), monitor: w.get_monitor(),
            rect: {x: r.x, y: r.y, width: r.width, height: r.height},
            shell: w.get_client_type() === 0 ? "xdg_shell" : "xwayland"};
})()
"""


# The code runs in the scope of the shell's D-Bus module, where Main is the
# shell's main module (GNOME 43 and 48 alike).

# Once the shell has started (it opens the overview as it does): no
# animations, the overview closed, and no clock, which would tick between
# two screenshots.
SETUP = """
(() => {
    if (Main.layoutManager._startingUp)
        return false;
    imports.gi.St.Settings.get().inhibit_animations();
    Main.overview.hide();
    Main.panel.statusArea.dateMenu.container.hide();
    return !Main.overview.visible;
})()
"""


def shell_eval(code, timeout_ms=10000):
    ok, result = BUS.call_sync(
        "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
        GLib.Variant("(s)", (code,)), GLib.VariantType("(bs)"),
        Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()
    if not ok:
        raise RuntimeError(f"Eval failed: {result}")
    return json.loads(result) if result else None


# The whole stage, or an area of it: a small area takes a few milliseconds,
# the whole stage about half a second.
def screenshot(path, area=None):
    if area:
        method, args = "ScreenshotArea", GLib.Variant("(iiiibs)", area + (False, path))
    else:
        method, args = "Screenshot", GLib.Variant("(bbs)", (False, False, path))
    ok, _ = BUS.call_sync(
        "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
        "org.gnome.Shell.Screenshot", method, args, GLib.VariantType("(bs)"),
        Gio.DBusCallFlags.NONE, 10000, None).unpack()
    return ok


def pixels(path):
    return GdkPixbuf.Pixbuf.new_from_file(path).read_pixel_bytes().get_data()


# The centre half of the monitor is shot in a few milliseconds, the whole in
# half a second: the centre is watched, and once it changes, the rest is
# shot in four bands while the change is still there (the centre again
# last, to show it was).
def key_shots(chord, prefix, seconds, w, h):
    x, y, cw, ch = w // 4, h // 4, w // 2, h // 2
    centre = (x, y, cw, ch)
    screenshot(f"{prefix}-ref.png", centre)
    ref = pixels(f"{prefix}-ref.png")
    shell_eval(DEVICES + chord_code(chord) + "\ntrue")
    print(f"{time.time():.6f}")
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        n += 1
        t = time.time()
        screenshot(f"{prefix}-centre.png", centre)
        if pixels(f"{prefix}-centre.png") != ref:
            bands = {"top": (0, 0, w, y), "bottom": (0, y + ch, w, h - y - ch),
                     "left": (0, y, x, ch), "right": (x + cw, y, w - x - cw, ch),
                     "again": centre}
            for name, area in bands.items():
                last = time.time()
                screenshot(f"{prefix}-{name}.png", area)
            print(n)
            print(f"{t:.6f}")
            print(f"{last:.6f}")
            return 0
    print(n)
    return 1


# Animations on: the setting a person has, and the shell's own reasons
# to keep them off (software rendering, and the harness's start) lifted.
ANIMATE = """
(() => {
    const settings = imports.gi.St.Settings.get();
    for (let i = 0; i < 5 && !settings.enable_animations; i++)
        settings.uninhibit_animations();
    return settings.enable_animations;
})()
"""


# However slow a busy machine makes the start, a watch ends by then.
WATCH_LIMIT_S = 30
SHOWN = """global.get_window_actors().some(a => a.meta_window.get_title() === "Stillo" &&
                                           a.meta_window.is_fullscreen())"""


def watch(area, seconds, folder, argv):
    first = os.path.join(folder, "ref.png")
    screenshot(first, area)
    ref = pixels(first)
    t0 = time.monotonic()
    program = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shots = differing = 0
    shown = None
    shot = os.path.join(folder, "shot.png")
    while time.monotonic() - (shown or t0) < (seconds if shown else WATCH_LIMIT_S):
        ms = (time.monotonic() - t0) * 1000
        screenshot(shot, area)
        shots += 1
        if pixels(shot) != ref:
            differing += 1
            os.rename(shot, os.path.join(folder, "%05d.png" % ms))
        if shown is None and shell_eval(SHOWN):
            shown = time.monotonic()
    if os.path.exists(shot):
        os.unlink(shot)
    print(shots, differing, program.pid, round((shown - t0) * 1000) if shown else -1)


def chord_code(chord):
    *mods, key = chord.split("+")
    syms = [MODIFIERS[m] for m in mods] + [key]
    lines = [f"global._testKeyboard.notify_keyval(t(), C.KEY_{s}, C.KeyState.PRESSED);"
             for s in syms]
    lines += [f"global._testKeyboard.notify_keyval(t(), C.KEY_{s}, C.KeyState.RELEASED);"
              for s in reversed(syms)]
    return "\n".join(lines)


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    action, args = argv[0], argv[1:]
    if action == "start":
        # The shell takes its D-Bus name, then builds its panel and opens the
        # overview; each step may come late on a busy machine (with two
        # monitors and both cores busy it took over a minute).
        # Each change of answer is kept with its time, so a failure tells
        # a slow shell from a stuck one.
        t0 = time.monotonic()
        deadline = t0 + float(args[0])
        answers = []
        while time.monotonic() < deadline:
            try:
                if shell_eval(SETUP, 10000):
                    return 0
                why = "the overview stays open"
            except (GLib.Error, RuntimeError) as error:
                why = str(error)
            if not answers or answers[-1][1] != why:
                answers.append((time.monotonic() - t0, why))
            time.sleep(0.1)
        story = "; ".join(f"from {t:.1f} s: {why}" for t, why in answers)
        print(f"the shell was not ready within {args[0]} s: {story}", file=sys.stderr)
        return 1
    if action in ("view", "count"):
        out = shell_eval(VIEW % (json.dumps(args[0]), "true" if action == "count" else "false"))
        if out is not None:
            print(json.dumps(out))
    elif action == "animate":
        print(json.dumps(shell_eval(ANIMATE)))
    elif action == "watch":
        area = tuple(int(a) for a in args[0:4])
        watch(area, float(args[4]), args[5], args[6:])
    elif action == "focused-monitor":
        print(shell_eval("global.display.get_current_monitor()"))
    elif action == "shot":
        area = tuple(int(a) for a in args[1:5]) if len(args) == 5 else None
        return 0 if screenshot(args[0], area) else 1
    elif action == "key-shots":
        # One process for the key and the shots: a new one for each shot
        # would cost more than the caption's second on a busy machine.
        return key_shots(args[0], args[1], float(args[2]), int(args[3]), int(args[4]))
    elif action == "key":
        for chord in args:
            shell_eval(DEVICES + chord_code(chord) + "\ntrue")
            time.sleep(0.03)
    elif action == "click":
        x, y = float(args[0]), float(args[1])
        code = DEVICES + f"global._testPointer.notify_absolute_motion(t(), {x}, {y});\n"
        shell_eval(code + "true")
        for b in args[2:]:
            n = BUTTONS[b]
            shell_eval(DEVICES + f"""
global._testPointer.notify_button(t(), {n}, C.ButtonState.PRESSED);
global._testPointer.notify_button(t(), {n}, C.ButtonState.RELEASED);
true""")
            time.sleep(0.05)
    else:
        print(f"unknown action {action}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
