#!/usr/bin/python3
"""Keys and pointer clicks for a headless wlroots compositor, through the
virtual-keyboard and wlr-virtual-pointer protocols, in the Wayland wire
format directly (Python's standard library and libxkbcommon only).

Why not wtype and `swaymsg seat - cursor press`:
- wtype gives each run a keymap of its own, holding only the keys it types,
  on keycodes from 9 up. A GTK 3 client then sees the keys (F1, F9 reach its
  handlers) but its key bindings never match: Return, space and Escape do
  nothing in a GtkMessageDialog. Here the keyboard carries the standard "us"
  keymap on evdev keycodes, as a real keyboard does.
- Headless sway has no pointer device, so the seat has no pointer and sway's
  cursor commands reach no client. A virtual pointer adds one while this
  program runs.

Usage: vinput.py [WIDTHxHEIGHT] ACTION...
  WIDTHxHEIGHT  the layout box (all outputs); needed for `move`
  key CHORD     press and release, e.g. a, Return, F9, shift+F9, ctrl+c
  move X Y      pointer to layout position X, Y
  click B       press and release button B: left, right or middle
  down B, up B  press or release only
  wait MS       sleep MS milliseconds
Each device waits 300 ms after it appears before its first event: a client
binds its wl_keyboard or wl_pointer only once the seat announces it, and an
event sent earlier is lost.
"""
import ctypes
import os
import socket
import struct
import sys
import time

BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}
# evdev codes (linux/input-event-codes.h) for the keys the tests type.
KEYS = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "space": 57,
        "minus": 12, "equal": 13, "Delete": 111, "Home": 102, "End": 107,
        "Up": 103, "Left": 105, "Right": 106, "Down": 108,
        "shift": 42, "ctrl": 29, "alt": 56, "super": 125}
KEYS.update({str(d): 2 + (d - 1) % 10 for d in range(10)})
for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    KEYS.update({c: first + i for i, c in enumerate(row)})
KEYS.update({f"F{n}": 58 + n for n in range(1, 11)})
KEYS.update({"F11": 87, "F12": 88})
# Modifier masks of the standard keymap (Shift, Lock, Control, Mod1, ..., Mod4).
MODS = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}
KEYBOARD = "zwp_virtual_keyboard_manager_v1"
POINTER = "zwlr_virtual_pointer_manager_v1"


def standard_keymap():
    """The "us" keymap as text, from libxkbcommon (which sway uses too)."""
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    names = (ctypes.c_char_p * 5)(b"evdev", b"pc105", b"us", b"", b"")
    context = xkb.xkb_context_new(0)
    keymap = xkb.xkb_keymap_new_from_names(context, names, 0)
    if not keymap:
        raise SystemExit("vinput: libxkbcommon made no keymap")
    text = ctypes.string_at(xkb.xkb_keymap_get_as_string(keymap, 1))
    return text + b"\0"


class Wire:
    def __init__(self):
        path = os.environ["WAYLAND_DISPLAY"]
        if not path.startswith("/"):
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        # A compositor that stopped answering ends the run with its reason.
        self.sock.settimeout(10)
        self.buf = b""
        self.next_id = 2

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b"", fds=()):
        data = struct.pack("=II", obj, (8 + len(payload)) << 16 | opcode) + payload
        if fds:
            socket.send_fds(self.sock, [data], list(fds))
        else:
            self.sock.sendall(data)

    def events(self):
        while True:
            while len(self.buf) >= 8:
                obj, word = struct.unpack_from("=II", self.buf)
                size = word >> 16
                if len(self.buf) < size:
                    break
                body, self.buf = self.buf[8:size], self.buf[size:]
                yield obj, word & 0xFFFF, body
            try:
                data = self.sock.recv(65536)
            except TimeoutError:
                raise SystemExit("vinput: the compositor did not answer for 10 s")
            if not data:
                raise SystemExit("vinput: the compositor closed the connection")
            self.buf += data

    def roundtrip(self, on_event=lambda *a: None):
        done = self.new_id()
        self.send(1, 0, struct.pack("=I", done))      # wl_display.sync
        for obj, opcode, body in self.events():
            if obj == 1 and opcode == 0:                # wl_display.error
                oid, code, n = struct.unpack_from("=III", body)
                raise SystemExit(f"vinput: protocol error {code} on object {oid}: "
                                 f"{body[12:12 + n - 1].decode()}")
            if obj == done:
                return
            on_event(obj, opcode, body)


def registry_globals(wire):
    """Asks for the registry; returns its id and {interface: (name, version)}."""
    registry = wire.new_id()
    wire.send(1, 1, struct.pack("=I", registry))       # wl_display.get_registry
    found = {}

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            name, n = struct.unpack_from("=II", body)
            version = struct.unpack_from("=I", body, 8 + n + (-n % 4))[0]
            found.setdefault(body[8:8 + n - 1].decode(), (name, version))

    wire.roundtrip(on_global)
    return registry, found


def string(s):
    data = s.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def ms():
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


def main(argv):
    layout = None
    if argv and "x" in argv[0] and argv[0].split("x")[0].isdigit():
        layout = tuple(int(v) for v in argv.pop(0).split("x"))
    if not argv:
        raise SystemExit(__doc__)
    wants_keys = "key" in argv
    wants_pointer = any(a in argv for a in ("move", "click", "down", "up"))

    wire = Wire()
    registry, globals_ = registry_globals(wire)

    def bind(interface):
        if interface not in globals_:
            raise SystemExit(f"vinput: the compositor offers no {interface}")
        oid = wire.new_id()
        wire.send(registry, 0, struct.pack("=I", globals_[interface][0]) + string(interface)
                  + struct.pack("=II", 1, oid))     # wl_registry.bind, version 1
        return oid

    keyboard = pointer = None
    if wants_keys:
        seat = bind("wl_seat")
        manager = bind(KEYBOARD)
        keyboard = wire.new_id()     # ids must be used in the order they are made
        wire.send(manager, 0, struct.pack("=II", seat, keyboard))
        keymap = standard_keymap()
        fd = os.memfd_create("keymap")
        os.write(fd, keymap)
        wire.send(keyboard, 0, struct.pack("=II", 1, len(keymap)), fds=[fd])  # XKB_V1
        os.close(fd)
    if wants_pointer:
        if layout is None:
            raise SystemExit("vinput: pointer actions need WIDTHxHEIGHT first")
        manager = bind(POINTER)
        pointer = wire.new_id()
        wire.send(manager, 0, struct.pack("=II", 0, pointer))  # the default seat
    wire.roundtrip()
    time.sleep(0.3)

    def key(code, state):
        wire.send(keyboard, 1, struct.pack("=III", ms(), code, state))

    def chord(text):
        *mods, last = text.split("+")
        try:
            codes = [KEYS[m] for m in mods] + [KEYS[last]]
            mask = sum(MODS[m] for m in mods)
        except KeyError as err:
            raise SystemExit(f"vinput: unknown key {err}")
        for code in codes[:-1]:
            key(code, 1)
        if mask:
            wire.send(keyboard, 2, struct.pack("=IIII", mask, 0, 0, 0))
        key(codes[-1], 1)
        key(codes[-1], 0)
        for code in reversed(codes[:-1]):
            key(code, 0)
        if mask:
            wire.send(keyboard, 2, struct.pack("=IIII", 0, 0, 0, 0))

    def button(name, state):
        wire.send(pointer, 2, struct.pack("=III", ms(), BUTTONS[name], state))
        wire.send(pointer, 4)                       # frame

    while argv:
        action = argv.pop(0)
        if action == "key":
            chord(argv.pop(0))
        elif action == "move":
            x, y = int(argv.pop(0)), int(argv.pop(0))
            wire.send(pointer, 1, struct.pack("=IIIII", ms(), x, y, *layout))
            wire.send(pointer, 4)
        elif action in ("click", "down", "up"):
            name = argv.pop(0)
            if action != "up":
                button(name, 1)
            if action != "down":
                button(name, 0)
        elif action == "wait":
            wire.roundtrip()
            time.sleep(int(argv.pop(0)) / 1000)
        else:
            raise SystemExit(f"vinput: unknown action {action}")
        wire.roundtrip()
    if keyboard:
        wire.send(keyboard, 3)
    if pointer:
        wire.send(pointer, 8)
    wire.roundtrip()


if __name__ == "__main__":
    main(sys.argv[1:])
