#!/usr/bin/python3
"""Looks at KWin (KDE Plasma 5.27, Wayland) and types into it, for the tests:
its outputs and windows over the session bus, screenshots through KWin's own
service (org.kde.KWin.ScreenShot2), and keys and clicks through the
org_kde_kwin_fake_input protocol, which KWin offers any client when it runs
with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (and the screenshot service with
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1).

Usage: kwin.py ACTION [ARGS...]
  ready SECONDS        waits until KWin answers on the bus with its outputs;
                       exits 1 if not in time
  composites           KWin's compositing type (OpenGL, QPainter), and
                       whether its screenshot service is there
  outputs              the outputs, left to right, one a line:
                       NAME WxH+X+Y (layout units) SCALE
  view NAME            the window titled exactly NAME as JSON, or nothing
  count NAME           how many windows carry that title
  focused-output       the output KWin puts a new window on (the active one)
  focus NAME           activates the window titled NAME
  unfocus              activates no window: the focused one loses the keyboard
  put NAME OUTPUT      moves the window titled NAME to the centre of OUTPUT
  shot OUTPUT [cursor]  the output at device resolution as PPM on stdout;
                       with the pointer where "cursor" is given
  key CHORD...         e.g. a, Return, F9, shift+F9, ctrl+c
  click X Y BUTTON...  layout coordinates; left, right or middle
  move X Y             the pointer to layout position X, Y
  hold                 keeps a fake input device (a pointer) on the seat
                       until killed, as a person's mouse is
  band OUTPUT TOP HEIGHT
                       a band across OUTPUT (layout units from its top) at
                       device resolution as PPM on stdout
  watch OUTPUT TOP HEIGHT SECONDS DIR COMMAND [ARG...]
                       shoots that band, starts COMMAND and shoots it again
                       as fast as KWin answers (each shot is a frame KWin
                       paints) until its window titled Stillo has stood
                       full screen for SECONDS (30 s at most); keeps in DIR
                       each shot that differs from the first, as MS.ppm (ms
                       since the start); prints the number of shots and of
                       those differing, COMMAND's pid, and the ms from the
                       start to its window full screen (-1: none came)
  viewwait [--name TITLE] COMMAND [ARG...]
                       starts COMMAND and prints "ms pid": the time from its
                       start to KWin showing its window full screen (KWin
                       adds a Wayland window once it has its first frame);
                       leaves it running. Exit status 1, the program killed,
                       when none came within 30 s
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vinput import BUTTONS, KEYS, Wire, registry_globals, string  # noqa: E402

FAKE_INPUT = "org_kde_kwin_fake_input"
# Typing needs no D-Bus: GLib is loaded only for what does, so that a key
# goes out a few milliseconds after the process starts.
if sys.argv[1:2] and sys.argv[1] not in ("key", "click", "move", "hold"):
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib  # noqa: E402

    BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None, timeout_ms=10000):
    return BUS.call_sync(dest, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, timeout_ms, None)


# --- outputs and windows ------------------------------------------------------

def outputs():
    """[(name, x, y, w, h, scale)] from KWin's support information, which
    lists the outputs in KWin's own order (a window's `screen` index)."""
    text = call("org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation",
                reply="(s)").unpack()[0]
    found, name = [], None
    for line in text.splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "Name":
            name = value
        elif key == "Geometry" and name:
            xy, _, wh = value.rpartition(",")
            x, y = xy.split(",")
            w, h = wh.split("x")
            found.append([name, int(x), int(y), int(w), int(h), 1.0])
        elif key == "Scale" and found and found[-1][0] == name:
            found[-1][5] = float(value)
            name = None
    return found


PROBE_XML = """<node><interface name="org.stillo.Probe">
<method name="Report"><arg type="s" direction="in"/></method>
</interface></node>"""


class Script:
    """CODE running inside KWin's scripting until closed; each report(VALUE)
    in it, sent back over the bus as JSON, calls ON_REPORT(VALUE) as the
    default main context is run."""

    def __init__(self, code, on_report):
        def on_call(_conn, _sender, _path, _iface, _method, params, invocation):
            invocation.return_value(None)
            on_report(json.loads(params.unpack()[0]))

        node = Gio.DBusNodeInfo.new_for_xml(PROBE_XML)
        self.reg = BUS.register_object("/probe", node.interfaces[0], on_call, None, None)
        me = BUS.get_unique_name()
        self.plugin = f"stillo-probe-{os.getpid()}"
        prelude = (f"function report(v) {{ callDBus({json.dumps(me)}, '/probe', "
                   f"'org.stillo.Probe', 'Report', JSON.stringify(v)); }}\n")
        fd, self.path = tempfile.mkstemp(suffix=".js", dir=os.environ.get("XDG_RUNTIME_DIR"))
        with os.fdopen(fd, "w") as f:
            f.write(prelude + code)
        try:
            sid = call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                       GLib.Variant("(ss)", (self.path, self.plugin)), "(i)").unpack()[0]
            if sid < 0:
                raise SystemExit("kwin.py: KWin did not load the script")
            # KWin 5 puts the script at /N, KWin 6 at /Scripting/ScriptN.
            try:
                call("org.kde.KWin", f"/Scripting/Script{sid}", "org.kde.kwin.Script", "run")
            except GLib.Error:
                call("org.kde.KWin", f"/{sid}", "org.kde.kwin.Script", "run")
        except BaseException:
            self.close()
            raise

    def close(self):
        call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
             GLib.Variant("(s)", (self.plugin,)), "(b)")
        BUS.unregister_object(self.reg)
        os.unlink(self.path)


def script(code, timeout_s=10, meanwhile=None):
    """Runs CODE inside KWin's scripting; CODE ends with report(VALUE).
    Returns VALUE; MEANWHILE is called once the script runs."""
    answer = []
    loop = GLib.MainLoop()

    def on_report(value):
        answer.append(value)
        loop.quit()

    running = Script(code, on_report)
    try:
        if meanwhile:
            meanwhile()
        GLib.timeout_add(timeout_s * 1000, loop.quit)
        loop.run()
    finally:
        running.close()
    if not answer:
        raise SystemExit("kwin.py: the script did not answer")
    return answer[0]


# KWin 6 calls clientList windowList, and gives a window its output.
WINDOWS = """
const all = workspace.windowList ? workspace.windowList() : workspace.clientList();
const named = all.filter(w => w.caption === %s);
"""
VIEW = WINDOWS + """
const w = named[0];
report(%s ? named.length : w ? {
    name: w.caption, fullscreen_mode: w.fullScreen ? 1 : 0,
    visible: !w.minimized && !w.hidden, focused: w.active,
    screen: typeof w.screen === "number" ? w.screen : w.output.name,
    modal: w.modal, dialog: w.dialog,
    rect: {x: w.x, y: w.y, width: w.width, height: w.height}} : null);
"""


def view(name, count=False):
    found = script(VIEW % (json.dumps(name), "true" if count else "false"))
    if count or found is None:
        return found
    screen = found.pop("screen")
    found["output"] = screen if isinstance(screen, str) else outputs()[screen][0]
    return found


# The moment, in KWin's clock (ms since the epoch), a window titled NAME is
# shown full screen: as KWin adds it, or as it turns full screen later.
VIEWWAIT = """
const wanted = %s;
function check(w) {
    if (w.caption === wanted && w.fullScreen)
        report(Date.now());
}
workspace.clientAdded.connect(w => {
    check(w);
    w.fullScreenChanged.connect(() => check(w));
});
"""


def viewwait(argv):
    name = "Stillo"
    if argv[:1] == ["--name"]:
        name, argv = argv[1], argv[2:]
    started = []

    def start():
        started.append((time.time(), subprocess.Popen(
            argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))

    try:
        shown = script(VIEWWAIT % json.dumps(name), timeout_s=30, meanwhile=start)
    except SystemExit:
        started[0][1].kill()
        raise SystemExit("kwin.py: no full-screen view in time")
    t0, program = started[0]
    print(f"{shown - t0 * 1000:.0f} {program.pid}")


def focused_output():
    return outputs()[script("report(workspace.activeScreen);")][0]


def focus(name):
    script(WINDOWS % json.dumps(name) +
           "if (named[0]) workspace.activeClient = named[0]; report(named.length);")


def unfocus():
    script("workspace.activeClient = null; report(true);")


def put(name, output):
    _, x, y, w, h, _ = next(o for o in outputs() if o[0] == output)
    script(WINDOWS % json.dumps(name) + f"""
for (const c of named) {{
    const g = c.frameGeometry;
    c.frameGeometry = {{x: {x} + ({w} - g.width) / 2, y: {y} + ({h} - g.height) / 2,
                       width: g.width, height: g.height}};
}}
report(named.length);""")


# --- screenshots --------------------------------------------------------------

def shot(output, cursor=False):
    """One output, one device pixel to one, as PPM."""
    sys.stdout.buffer.write(ppm(*capture(output, cursor)))


def ppm(width, height, data):
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]   # BGRA
    return b"P6\n%d %d\n255\n" % (width, height) + rgb


def band(output, top, height):
    """(x, y, w, h) of a band across the output, in layout units."""
    _, x, y, w, _, _ = next(o for o in outputs() if o[0] == output)
    return (x, y + top, w, height)


# However slow a busy machine makes the start, a watch ends by then.
WATCH_LIMIT_S = 30


def watch(area, seconds, folder, argv):
    # A band, not the whole output: a shot of a quarter of it comes about
    # four times as often. The watch goes on until the program's view has
    # stood full screen for SECONDS, as KWin tells.
    shown = []
    running = Script(VIEWWAIT % json.dumps("Stillo"), lambda _: shown.append(time.monotonic()))
    try:
        first = capture(None, area=area)
        t0 = time.monotonic()
        program = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = differing = 0
        while time.monotonic() - (shown[0] if shown else t0) < (seconds if shown else WATCH_LIMIT_S):
            now = capture(None, area=area)
            shots += 1
            if now[2] != first[2]:
                differing += 1
                with open(os.path.join(folder, "%05d.ppm" % ((time.monotonic() - t0) * 1000)),
                          "wb") as f:
                    f.write(ppm(*now))
            while GLib.MainContext.default().iteration(False):
                pass
    finally:
        running.close()
    print(shots, differing, program.pid, round((shown[0] - t0) * 1000) if shown else -1)


def capture(output, cursor=False, area=None):
    """(width, height, BGRA rows without padding) of the output, or of an
    area (x, y, w, h in layout units) of it."""
    r, w = os.pipe()
    fds = Gio.UnixFDList.new_from_array([w])
    options = {"native-resolution": GLib.Variant("b", True),
               "include-cursor": GLib.Variant("b", cursor)}
    if area:
        method, args = "CaptureArea", GLib.Variant("(iiuua{sv}h)", area + (options, 0))
    else:
        method, args = "CaptureScreen", GLib.Variant("(sa{sv}h)", (output, options, 0))
    res, _ = BUS.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        method, args,
        GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
    os.close(w)
    meta = res.unpack()[0]
    chunks = []
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(r)
    data = b"".join(chunks)
    width, height, stride = meta["width"], meta["height"], meta["stride"]
    if len(data) != stride * height:
        raise SystemExit(f"kwin.py: {len(data)} bytes for {width}x{height}")
    if stride != width * 4:
        data = b"".join(data[i * stride:i * stride + width * 4] for i in range(height))
    return width, height, data


# --- input --------------------------------------------------------------------

def fake_input():
    """A fake input device of our own, authenticated; returns (wire, id)."""
    wire = Wire()
    registry, found = registry_globals(wire)
    if FAKE_INPUT not in found:
        raise SystemExit(f"kwin.py: KWin offers no {FAKE_INPUT}")
    name, version = found[FAKE_INPUT]
    device = wire.new_id()
    wire.send(registry, 0, struct.pack("=I", name) + string(FAKE_INPUT)
              + struct.pack("=II", min(version, 4), device))
    wire.send(device, 0, string("stillo tests") + string("types as a person would"))
    wire.roundtrip()
    return wire, device


def fixed(v):
    return struct.pack("=i", int(round(v * 256)))


def drive(argv):
    wire, device = fake_input()

    def key(code, state):
        wire.send(device, 10, struct.pack("=II", code, state))    # keyboard_key

    def button(b, state):
        wire.send(device, 2, struct.pack("=II", BUTTONS[b], state))

    action = argv.pop(0)
    if action == "key":
        for chord in argv:
            *mods, last = chord.split("+")
            try:
                codes = [KEYS[m] for m in mods] + [KEYS[last]]
            except KeyError as err:
                raise SystemExit(f"kwin.py: unknown key {err}")
            for code in codes:
                key(code, 1)
            for code in reversed(codes):
                key(code, 0)
            wire.roundtrip()
    elif action in ("click", "move"):
        x, y = float(argv.pop(0)), float(argv.pop(0))
        wire.send(device, 9, fixed(x) + fixed(y))                 # pointer_motion_absolute
        wire.roundtrip()
        for b in argv:
            button(b, 1)
            button(b, 0)
            wire.roundtrip()
    elif action == "hold":
        while True:
            time.sleep(3600)
    wire.roundtrip()


def main(argv):
    if not argv:
        raise SystemExit(__doc__)
    action = argv[0]
    if action == "ready":
        give_up = time.monotonic() + float(argv[1])
        while time.monotonic() < give_up:
            try:
                if outputs():
                    return
            except GLib.Error:
                pass
            time.sleep(0.1)
        raise SystemExit("kwin.py: KWin did not answer in time")
    if action == "composites":
        text = call("org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation",
                    reply="(s)").unpack()[0]
        kind = next((line.split(":", 1)[1].strip() for line in text.splitlines()
                     if line.startswith("Compositing Type:")), "none")
        try:
            call("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                 "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.KWin.ScreenShot2", "Version")), "(v)", 5000)
            service = "with its screenshot service"
        except GLib.Error:
            service = "without a screenshot service"
        print(f"{kind}, {service}")
        return
    if action == "outputs":
        for name, x, y, w, h, scale in outputs():
            print(f"{name} {w}x{h}+{x}+{y} {scale:g}")
    elif action == "view":
        found = view(argv[1])
        if found is not None:
            print(json.dumps(found))
    elif action == "count":
        print(view(argv[1], count=True))
    elif action == "band":
        sys.stdout.buffer.write(ppm(*capture(None, area=band(argv[1], int(argv[2]), int(argv[3])))))
    elif action == "watch":
        watch(band(argv[1], int(argv[2]), int(argv[3])), float(argv[4]), argv[5], argv[6:])
    elif action == "viewwait":
        viewwait(argv[1:])
    elif action == "focused-output":
        print(focused_output())
    elif action == "focus":
        focus(argv[1])
    elif action == "unfocus":
        unfocus()
    elif action == "put":
        put(argv[1], argv[2])
    elif action == "shot":
        shot(argv[1], argv[2:] == ["cursor"])
    elif action in ("key", "click", "move", "hold"):
        drive(argv)
    else:
        raise SystemExit(f"kwin.py: unknown action {action}")


if __name__ == "__main__":
    main(sys.argv[1:])
