#!/usr/bin/python3
"""Checks what a built Stillo carries: the Windows executable's resources,
machine type and imports (`exe PATH x86|amd64`), or the Linux icon PNG
(`png PATH`). Needs Debian's python3-pefile for `exe`.

Prints one line per failed check and exits 1 if any failed.
"""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

FAILS = []


def check(condition, what):
    if not condition:
        FAILS.append(what)
        print("FAIL:", what)


# The miniature desktop, as rectangles painted in order (later ones win):
# (first row, last row, first column, last column, colour).
ICON_RECTANGLES = [
    (0, 31, 0, 31, (0, 0, 0)),             # frame
    (1, 26, 1, 30, (0, 183, 239)),         # desktop
    (3, 6, 2, 5, (180, 180, 180)),         # first desktop icon
    (9, 12, 2, 5, (180, 180, 180)),        # second desktop icon
    (27, 30, 11, 30, (220, 220, 220)),     # taskbar
    (27, 30, 1, 10, (255, 255, 255)),      # start button
    (28, 29, 2, 9, (70, 70, 70)),          # its inner part
]


def expected_icon():
    grid = [[None] * 32 for _ in range(32)]
    for r0, r1, c0, c1, colour in ICON_RECTANGLES:
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                grid[r][c] = colour
    return grid


def check_pixels(actual, source):
    expected = expected_icon()
    wrong = [(r, c, actual[r][c], expected[r][c])
             for r in range(32) for c in range(32) if actual[r][c] != expected[r][c]]
    check(not wrong, f"{source}: {len(wrong)} icon pixels differ, first {wrong[:3]}")


# --- the Linux PNG ----------------------------------------------------------

def check_png(path):
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    check(header == (32, 32, 8, 2, 0, 0, 0), f"PNG is 32 x 32 RGB, 8 bits (got {header})")
    raw = zlib.decompress(idat)
    rows = []
    for r in range(32):
        line = raw[r * 97:(r + 1) * 97]
        check(line[0] == 0, "PNG rows use no filter")
        rows.append([tuple(line[1 + 3 * c:4 + 3 * c]) for c in range(32)])
    check_pixels(rows, "PNG")


# --- the Windows executable -------------------------------------------------

RT = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 12: "GROUP_CURSOR",
      14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}
# The toolkit's standard script of wxWidgets 3.2 brings ten cursors; the
# right arrow is made in code there.
CURSORS = ["WXCURSOR_BLANK", "WXCURSOR_BULLSEYE", "WXCURSOR_CROSS", "WXCURSOR_HAND",
           "WXCURSOR_MAGNIFIER", "WXCURSOR_PBRUSH", "WXCURSOR_PENCIL", "WXCURSOR_PLEFT",
           "WXCURSOR_PRIGHT", "WXCURSOR_ROLLER"]
ICON_GROUPS = ["STILLO", "WXICON_AAA", "WXICON_SMALL_CDROM", "WXICON_SMALL_CLOSED_FOLDER",
               "WXICON_SMALL_COMPUTER", "WXICON_SMALL_DRIVE", "WXICON_SMALL_FILE",
               "WXICON_SMALL_FLOPPY", "WXICON_SMALL_OPEN_FOLDER", "WXICON_SMALL_REMOVEABLE"]
STRINGS = [
    ("Comments", None), ("CompanyName", "stillo.example.org"),
    ("FileDescription", "Stillo! Application"), ("FileVersion", "1, 0, 0, 1"),
    ("InternalName", "Stillo!"), ("LegalCopyright", None),
    ("OriginalFilename", "Zuriza.dir"), ("ProductName", "Stillo! Application"),
    ("ProductVersion", "1, 0, 0, 1"),
]
# DLLs that come with every Windows; anything else would have to ship beside
# the executable.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll",
               "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll",
               "rpcrt4.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll",
               "version.dll", "winmm.dll", "winspool.drv", "ws2_32.dll", "wininet.dll",
               "msimg32.dll", "imm32.dll", "uuid.dll", "usp10.dll", "dwmapi.dll",
               "crypt32.dll", "psapi.dll", "bcrypt.dll"}


def name_of(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """{type: [(name or id, [languages], data)]} in directory order."""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        items = []
        for named in rtype.directory.entries:
            langs, data = [], None
            for lang in named.directory.entries:
                langs.append(lang.id)
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                data = pe.get_data(rva, size)
            items.append((name_of(named), langs, data))
        out[rtype.id] = items
    return out


# Per-monitor DPI awareness, for Windows 10 1607 on (dpiAwareness) and
# before (dpiAware): without it a scaled display gets a stretched picture.
V3 = "{urn:schemas-microsoft-com:asm.v3}"
DPI_SETTINGS = [
    ("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware", "true/pm"),
    ("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness",
     "PerMonitorV2, PerMonitor"),
]


def check_dpi_awareness(root):
    apps = root.findall(V3 + "application")
    settings = [child for app in apps for child in app]
    check(len(apps) == 1 and not apps[0].attrib and [s.tag for s in settings]
          == [V3 + "windowsSettings"] and not settings[0].attrib,
          f"one application element holding windowsSettings (got {[s.tag for s in settings]})")
    got = [(s.tag, (s.text or "").strip(), s.attrib, len(s)) for w in settings for s in w]
    check(got == [(tag, text, {}, 0) for tag, text in DPI_SETTINGS],
          f"DPI awareness per monitor and nothing else (got {got})")


def check_manifest(text, arch):
    check(text.startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
          "manifest XML declaration")
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(text)
    check(root.tag == ns + "assembly" and root.attrib == {"manifestVersion": "1.0"},
          f"manifest root element (got {root.tag} {root.attrib})")
    children = [child.tag for child in root]
    check(children == [ns + "assemblyIdentity", ns + "description", ns + "dependency",
                       V3 + "application"],
          f"manifest holds identity, description, one dependency and the DPI settings only"
          f" (got {children})")
    own = root.find(ns + "assemblyIdentity")
    check(own is not None and own.attrib == {
        "version": "0.64.1.0", "processorArchitecture": arch, "name": "Controls",
        "type": "win32"}, f"manifest identity (got {own is not None and own.attrib})")
    desc = root.find(ns + "description")
    check(desc is not None and desc.text == "wxWindows application", "manifest description")
    dep = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    check(len(dep) == 1 and dep[0].attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "X86" if arch == "x86" else arch,
        "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        f"manifest common-controls dependency (got {[d.attrib for d in dep]})")
    check_dpi_awareness(root)


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    fields = {
        "Signature": 0xFEEF04BD, "StrucVersion": 0x10000,
        "FileVersionMS": 0x10000, "FileVersionLS": 0x1,
        "ProductVersionMS": 0x10000, "ProductVersionLS": 0x1,
        "FileFlagsMask": 0x17, "FileFlags": 0, "FileOS": 0x4, "FileType": 0x1,
        "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
    }
    for field, value in fields.items():
        got = getattr(fixed, field)
        check(got == value, f"version {field} is {value:#x} (got {got:#x})")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = info.StringTable
        elif info.Key == b"VarFileInfo":
            translations = [{key.decode(): value if isinstance(value, str) else value.decode()
                             for key, value in var.entry.items()} for var in info.Var]
    check(len(tables) == 1 and tables[0].LangID == b"100904b0",
          f"one string table keyed 100904b0 (got {[t.LangID for t in tables]})")
    if tables:
        entries = [(k.decode(), v.decode()) for k, v in tables[0].entries.items()]
        check([k for k, _ in entries] == [k for k, _ in STRINGS],
              f"the nine version strings in order (got {[k for k, _ in entries]})")
        values = dict(entries)
        for key, value in STRINGS:
            if value is not None:
                check(values.get(key) == value, f"{key} is {value!r} (got {values.get(key)!r})")
        comments = values.get("Comments", "")
        check(comments.startswith("Stillo! - ") and len(comments) > len("Stillo! - "),
              f"Comments is 'Stillo! - ' and a tagline (got {comments!r})")
        copyright_ = values.get("LegalCopyright", "")
        check("2026" in copyright_ and "the Stillo team" in copyright_
              and copyright_.endswith(f"({values.get('CompanyName')})"),
              f"LegalCopyright names year, author and domain (got {copyright_!r})")
    check(translations == [{"Translation": "0x1009 0x04b0"}],
          f"translation 0x1009/1200 (got {translations})")


def check_exe(path, arch):
    import pefile
    pe = pefile.PE(path)
    machine = {"x86": 0x14C, "amd64": 0x8664}[arch]
    check(pe.FILE_HEADER.Machine == machine,
          f"machine {machine:#x} (got {pe.FILE_HEADER.Machine:#x})")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "Windows GUI subsystem")

    dlls = sorted(entry.dll.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    print("imports:", " ".join(dlls))
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    check(not foreign, f"imports only Windows' own DLLs (also {foreign})")

    res = resources(pe)
    check(list(res) == [1, 2, 3, 4, 12, 14, 16, 24],
          f"resource types (got {[RT.get(t, t) for t in res]})")
    for rtype, items in res.items():
        for name, langs, _ in items:
            check(langs == [0x0409], f"{RT.get(rtype)} {name} in language 0x0409 (got {langs})")
    check([n for n, _, _ in res.get(12, [])] == CURSORS, "cursor groups")
    check(len(res.get(1, [])) == len(CURSORS), "one image per cursor")
    check([n for n, _, _ in res.get(2, [])] == ["CSQUERY", "WXBITMAP_STD_COLOURS"], "bitmaps")
    check([n for n, _, _ in res.get(4, [])] == ["WXWINDOWMENU"], "menu")
    groups = [n for n, _, _ in res.get(14, [])]
    check(groups == ICON_GROUPS, f"icon groups, STILLO first (got {groups})")
    check([n for n, _, _ in res.get(3, [])] == list(range(1, 20)), "icon images 1 to 19")
    check([n for n, _, _ in res.get(16, [])] == [1], "one version block, ID 1")
    check([n for n, _, _ in res.get(24, [])] == [1], "one manifest, ID 1")

    group = dict((n, d) for n, _, d in res.get(14, [])).get("STILLO", b"")
    check(len(group) == 6 + 14, f"STILLO holds one image (group of {len(group)} bytes)")
    if len(group) == 20:
        reserved, kind, count = struct.unpack("<HHH", group[:6])
        w, h, colours, res0, planes, bits, size, image_id = struct.unpack("<BBBBHHIH", group[6:])
        check((reserved, kind, count) == (0, 1, 1), "icon group header")
        check((w, h, colours, planes, bits, image_id) == (32, 32, 0, 1, 24, 19),
              f"STILLO: 32 x 32, 24 bits, image 19 (got {w}x{h} {bits} bits id {image_id})")
    image = dict((n, d) for n, _, d in res.get(3, [])).get(19, b"")
    check(len(image) == 40 + 32 * 32 * 3 + 32 * 4,
          f"icon image 19 is header, 24-bit pixels and mask only ({len(image)} bytes)")
    if len(image) == 40 + 32 * 32 * 3 + 32 * 4:
        header = struct.unpack("<IiiHHIIiiII", image[:40])
        check(header[:6] == (40, 32, 64, 1, 24, 0) and header[9] == 0,
              f"icon bitmap header (got {header})")
        pixels = image[40:40 + 3072]
        rows = [None] * 32
        for i in range(32):   # bottom-up, BGR
            line = pixels[i * 96:(i + 1) * 96]
            rows[31 - i] = [(line[3 * c + 2], line[3 * c + 1], line[3 * c]) for c in range(32)]
        check_pixels(rows, "icon image 19")
        check(image[40 + 3072:] == bytes(128), "icon mask all zero")

    check_version(pe)
    manifest = dict((n, d) for n, _, d in res.get(24, [])).get(1, b"")
    check_manifest(manifest.decode("utf-8"), arch)


if __name__ == "__main__":
    if sys.argv[1] == "exe":
        check_exe(sys.argv[2], sys.argv[3])
    else:
        check_png(sys.argv[2])
    print(f"{len(FAILS)} failed" if FAILS else "all resource checks passed")
    sys.exit(1 if FAILS else 0)
