#!/usr/bin/env bash
# Runs a 32-bit Windows program (the stillo.exe we ship) here, where the
# kernel executes no 32-bit code: Debian's i386 Wine runs on qemu user-mode
# emulation, served by the host's 64-bit wineserver (package wine64).
#
#   wine32.sh PROGRAM.exe [ARGS...]   run it; the exit status is the program's
#   wine32.sh --setup                 only prepare (done by the first run too)
#   wine32.sh --warm                  start a wineserver that stays, with Wine's
#                                     services, so later runs start warm
#   wine32.sh --stop                  stop that wineserver and every process on it
#
# Nothing is installed on the host and no i386 architecture is added to its
# dpkg: a private APT configuration downloads i386 Wine and qemu-user-static,
# `dpkg-deb -x` unpacks them into ${XDG_CACHE_HOME:-~/.cache}/stillo-windows/
# wine32/<key>/, keyed by the host's Wine version, and a 32-bit prefix is made
# there once (Mono and Gecko skipped, as tests/wine-run.sh does).
#
# WINE_DPI sets the system DPI, the registry's LogPixels (96 when unset; 144
# is 150 %). A DPI-aware program sees it under this Wine too. A change stops
# the running wineserver first: it takes effect from a fresh one.
#
# WINE32_LOG=FILE appends to FILE when and how each program run ended, and
# everything the emulated processes print on stderr (the program's own stderr
# still reaches the caller; Wine's helper processes print only there).
set -euo pipefail

CACHE=${STILLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stillo-windows}
HOST_WINE=/usr/lib/wine
LOG=${WINE32_LOG:-}
# Bump when the layout below changes, so an old cache is not reused.
LAYOUT=2

die() { echo "wine32: $*" >&2; exit 1; }
now() { date +%s.%N; }

# The i386 Wine must be the very version of the host's wineserver: they
# speak one protocol.
V_WINE=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || true)
[ -n "$V_WINE" ] && [ -x $HOST_WINE/wineserver64 ] \
    || die "needs Debian's wine64 on the host (scripts/install-deps.sh test)"
TRAPFIX_SRC=$(dirname "$(readlink -f "$0")")/wine32-trapfix.c
KEY=$({ echo "wine=$V_WINE layout=$LAYOUT"; cat "$TRAPFIX_SRC" 2>/dev/null; } | sha1sum | cut -c1-12)
W=$CACHE/wine32/$KEY
ROOT=$W/root
QEMU=$ROOT/usr/bin/qemu-i386-static

# Packages the emulated Wine loads: the loader, Wine's libraries and what its
# X11 driver, fonts, TLS and D-Bus code open at run time. libwine itself is
# taken without its dependencies: most of them (GStreamer, libgphoto2, ICU,
# image codecs) serve Unix modules that a GUI program never loads.
WINE_PKGS=(libwine wine32 wine32-preloader libz-mingw-w64)
RUNTIME_PKGS=(libc6 libgcc-s1 libx11-6 libxext6 libxrender1 libxcursor1 libxfixes3
              libxi6 libxinerama1 libxrandr2 libxcomposite1 libxxf86vm1
              libfreetype6 libfontconfig1 libgnutls30 libdbus-1-3)

# --- setup --------------------------------------------------------------------

# Writes the private APT tree: its own sources (the machine's Debian entries,
# binary only), state and cache, for i386 and amd64 (qemu runs on the host).
private_apt() { # DIR
    local a=$1 f
    mkdir -p "$a/sources" "$a/state/lists/partial" "$a/cache/archives/partial"
    : > "$a/state/status"
    {
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            sed -n -e 's/arch=[^] ]*//' -e '/^deb .*debian/p' "$f"
        done
    } > "$a/sources/debian.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
        {
            n = split($0, line, "\n"); deb = 0; debian = 0; off = 0; out = ""
            for (i = 1; i <= n; i++) {
                l = line[i]
                if (l ~ /^Types:/) {
                    m = split(substr(l, 7), t, /[ \t]+/)
                    for (j = 1; j <= m; j++) if (t[j] == "deb") deb = 1
                    l = "Types: deb"
                }
                if (l ~ /^URIs:/ && l ~ /debian/) debian = 1
                if (l ~ /^Enabled:[ \t]*[Nn]o/) off = 1
                if (l ~ /^Architectures:/) continue
                out = out l "\n"
            }
            if (deb && debian && !off) print out
        }' "$f"
    done > "$a/sources/debian.sources"
    [ -s "$a/sources/debian.list" ] || [ -s "$a/sources/debian.sources" ] \
        || die "no Debian entries in /etc/apt to derive sources from"
    cat > "$a/apt.conf" <<EOF
APT::Architecture "i386";
APT::Architectures { "i386"; "amd64"; };
APT::Install-Recommends "false";
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
Dir::State "$a/state";
Dir::State::status "$a/state/status";
Dir::Cache "$a/cache";
Dir::Etc::sourcelist "$a/sources/debian.list";
Dir::Etc::sourceparts "$a/sources";
EOF
}

# The preloader maps its ELF headers at 0x08048000 and its code at
# 0x7d400000. The kernel maps those pages alone; qemu reserves the whole
# span between them, 0x08049000-0x7d400000, and Wine finds the address its
# ntdll.dll is built for (0x7bc00000) taken: it maps it elsewhere, "expect
# trouble". With the headers' page moved to just below the code the span
# is five pages, and ntdll loads where it was built for, as it does
# natively. (The emulated processes that die now and then on a busy machine
# still do: at the same place in ntdll, relocated or not.)
keep_preloader_small() { # FILE
    /usr/bin/python3 - "$1" <<'PY' || die "cannot adjust the preloader"
import struct, sys
path = sys.argv[1]
elf = bytearray(open(path, 'rb').read())
assert elf[:5] == b'\x7fELF\x01', 'not a 32-bit ELF file'
phoff, = struct.unpack_from('<I', elf, 0x1c)
size, count = struct.unpack_from('<HH', elf, 0x2a)
moved = 0
for i in range(count):
    at = phoff + i * size
    kind, offset, vaddr = struct.unpack_from('<3I', elf, at)
    # The headers' segment and the note inside it: 0x08048000 -> 0x7d3ff000.
    if vaddr & ~0xfff == 0x08048000 and offset < 0x1000:
        new = 0x7d3ff000 + (vaddr & 0xfff)
        struct.pack_into('<II', elf, at + 8, new, new)
        moved += 1
assert moved, 'no segment at 0x08048000'
open(path, 'wb').write(elf)
PY
}

setup() {
    mkdir -p "$CACHE/wine32"
    exec 9>"$CACHE/wine32/.lock"
    flock 9
    [ -f "$W/.done" ] || make_root
    # Released at once: Wine's processes would inherit the descriptor.
    exec 9>&-
}

make_root() {
    local start=$SECONDS a=$W/apt
    rm -rf "$W"
    mkdir -p "$W/debs" "$ROOT" "$W/loader"
    echo "wine32: setting up i386 Wine $V_WINE under qemu in $W" >&2
    private_apt "$a"
    # The host's apt.conf.d may switch the binary cache off; it saves seconds
    # on each of the parallel downloads below.
    local apt_opts=(-q -o "Dir::Cache::pkgcache=$a/cache/pkgcache.bin"
                    -o "Dir::Cache::srcpkgcache=$a/cache/srcpkgcache.bin")
    local -x APT_CONFIG=$a/apt.conf
    apt-get "${apt_opts[@]}" update >"$W/setup.log" 2>&1 \
        || { cat "$W/setup.log" >&2; die "apt-get update failed"; }

    # What the runtime libraries need, resolved against an empty system; the
    # Wine packages pinned to the host's version; qemu for amd64.
    local wanted=() p v
    while read -r p; do wanted+=("$p"); done < <(
        apt-get "${apt_opts[@]}" install -s "${RUNTIME_PKGS[@]/%/:i386}" 2>>"$W/setup.log" \
        | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*/\1:\3=\2/p' \
        | grep -v '^debconf:')
    [ ${#wanted[@]} -gt 5 ] || { cat "$W/setup.log" >&2; die "cannot resolve the i386 libraries"; }
    for p in "${WINE_PKGS[@]}"; do
        if [ "$p" = libz-mingw-w64 ]; then
            v=$(apt-cache "${apt_opts[@]}" show --no-all-versions "$p" | awk '/^Version:/ { print $2; exit }')
            wanted+=("$p=$v")
        else
            wanted+=("$p:i386=$V_WINE")
        fi
    done
    v=$(apt-cache "${apt_opts[@]}" show --no-all-versions qemu-user-static:amd64 | awk '/^Version:/ { print $2; exit }')
    [ -n "$v" ] || die "the archive serves no qemu-user-static"
    wanted+=("qemu-user-static:amd64=$v")
    local v_qemu=$v

    # Parallel downloads, the two big packages first so they run throughout.
    printf '%s\n' "${wanted[@]}" | sort -t= -k1,1 \
        | awk '/^(libwine|qemu-user-static)[:=]/ { print; next } { rest = rest $0 "\n" } END { printf "%s", rest }' \
        > "$W/debs/wanted.txt"
    (cd "$W/debs" && xargs -P 6 -n 4 apt-get "${apt_opts[@]}" download < wanted.txt >>"$W/setup.log" 2>&1) \
        || { tail -20 "$W/setup.log" >&2; die "download failed (is $V_WINE, the host's wine64, still in the archive?)"; }
    local t_download=$((SECONDS - start))

    # Unpack: dpkg-deb -x only, no maintainer scripts; from qemu just the
    # one emulator.
    find "$W/debs" -name '*.deb' ! -name 'qemu-user-static_*' -print0 \
        | xargs -0 -P "$(nproc)" -I{} dpkg-deb -x {} "$ROOT"
    dpkg-deb --fsys-tarfile "$W/debs"/qemu-user-static_*.deb \
        | tar -x -C "$ROOT" ./usr/bin/qemu-i386-static
    local debs_kb
    debs_kb=$(du -sk "$W/debs" | cut -f1)
    rm -rf "$W/debs" "$a/cache/archives"

    keep_preloader_small "$ROOT/usr/lib/wine/wine-preloader.static"

    # The guest's own library cache, or its loader finds the host's 32-bit libc.
    echo 'include /etc/ld.so.conf.d/*.conf' > "$ROOT/etc/ld.so.conf"
    ldconfig -r "$ROOT"

    # Wine's builtin zlib1.dll, made from MinGW's as libwine's postinst does.
    local in out
    in=$(ls "$ROOT"/usr/i686-w64-mingw32/lib/zlib*.dll)
    out=$ROOT/usr/lib/i386-linux-gnu/wine/i386-windows/$(basename "$in")
    { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } > "$out"

    # Wine starts every new process through "wine" beside the executable it
    # runs from (the preloader), and the host cannot execute that i386 file:
    # a script of that name runs it under qemu again. The real loader keeps
    # its name, elsewhere, since Wine derives the child loader's name from it.
    mv "$ROOT/usr/lib/wine/wine" "$W/loader/wine"
    cat > "$ROOT/usr/lib/wine/wine" <<EOF
#!/bin/sh
# Wine's helper processes (services, explorer): with a log, their errors and
# the emulator's crash reports go there.
if [ -n "\${WINE32_LOG:-}" ]; then exec 2>>"\$WINE32_LOG"; export WINEDEBUG=fixme-all; fi
WINELOADERNOEXEC=1 exec '$QEMU' -L '$ROOT' '$ROOT/usr/lib/wine/wine-preloader' '$W/loader/wine' "\$@"
EOF
    chmod +x "$ROOT/usr/lib/wine/wine"

    # Optional: the trap-number repair, when the host compiler can make an
    # i386 object (freestanding, no 32-bit headers needed).
    if [ -f "$TRAPFIX_SRC" ] && cc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding \
            -o "$ROOT/usr/lib/wine32-trapfix.so" "$TRAPFIX_SRC" 2>>"$W/setup.log"; then
        echo /usr/lib/wine32-trapfix.so > "$ROOT/etc/ld.so.preload"
    else
        echo "wine32: trap-number repair not built (see $W/setup.log)" >&2
    fi

    local t_unpack=$((SECONDS - start))
    wine_env
    # Bounded: emulation now and then hangs a process for good.
    env -u DISPLAY WINEDEBUG=-all timeout -k 5 300 "$ROOT/usr/lib/wine/wine" wineboot -i \
        >>"$W/setup.log" 2>&1 || true
    timeout 60 $HOST_WINE/wineserver64 -w || $HOST_WINE/wineserver64 -k || true
    [ -f "$WINEPREFIX/system.reg" ] || { tail -20 "$W/setup.log" >&2; die "wineboot made no prefix"; }
    cat > "$W/VERSIONS" <<EOF
wine $V_WINE
qemu-user-static $v_qemu
packages $(( ${#wanted[@]} )), downloaded $((debs_kb / 1024)) MB, unpacked $(du -sm "$ROOT" | cut -f1) MB, prefix $(du -sm "$WINEPREFIX" | cut -f1) MB
seconds: download $t_download, unpack $((t_unpack - t_download)), prefix $((SECONDS - start - t_unpack)), total $((SECONDS - start))
EOF
    rm -rf "$a"
    touch "$W/.done"
    sed 's/^/wine32: /' "$W/VERSIONS" >&2
}

wine_env() {
    export WINEPREFIX=$W/prefix WINEARCH=win32
    export WINESERVER=$HOST_WINE/wineserver64
    export WINEDEBUG=${WINEDEBUG:--all}
    # No Mono, no Gecko, and no menu entries for the prefix on the host.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
    unset WINELOADER
}

note() { [ -z "$LOG" ] || echo "wine32: $*" >> "$LOG"; }

# The prefix holds the DPI asked for (noted beside it, so the registry is
# written only on a change; a new prefix has 96). Bounded, as every step
# under emulation.
set_dpi() {
    local dpi=${WINE_DPI:-96} key
    case $dpi in ''|*[!0-9]*) die "WINE_DPI must be a number (got '$dpi')" ;; esac
    [ "$(cat "$W/prefix.dpi" 2>/dev/null || echo 96)" = "$dpi" ] && return 0
    $HOST_WINE/wineserver64 -k 2>/dev/null || true
    $HOST_WINE/wineserver64 -w 2>/dev/null || true
    for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
        env -u DISPLAY timeout -k 5 120 "$ROOT/usr/lib/wine/wine" reg add "$key" /v LogPixels \
            /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1 || die "cannot set LogPixels to $dpi"
    done
    timeout 60 $HOST_WINE/wineserver64 -w || $HOST_WINE/wineserver64 -k || true
    echo "$dpi" > "$W/prefix.dpi"
}

# --- commands -----------------------------------------------------------------

case "${1:-}" in
""|-h|--help)
    sed -n '2,/^set -e/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
    ;;
--setup)
    setup
    exit 0
    ;;
--warm)
    setup
    wine_env
    set_dpi
    # A wineserver that outlives its clients keeps Wine's services running.
    # It holds none of the caller's output: a test runner waits for that.
    $HOST_WINE/wineserver64 -p </dev/null >/dev/null 2>>"${LOG:-/dev/null}"
    # The first process of a session runs the start-up tasks, services
    # included; RPC is started too, or the first program's desktop process
    # (explorer) meets an RPC error while it starts, and under emulation
    # handling that error is what most often crashes it.
    env -u DISPLAY "$ROOT/usr/lib/wine/wine" net start rpcss </dev/null >/dev/null 2>>"${LOG:-/dev/null}" || true
    note "warm $(now)"
    exit 0
    ;;
--stop)
    [ -d "$W/prefix" ] || exit 0
    wine_env
    $HOST_WINE/wineserver64 -k 2>/dev/null || true
    $HOST_WINE/wineserver64 -w 2>/dev/null || true
    exit 0
    ;;
esac

setup
wine_env
set_dpi
note "start $(now) $*"
# In the background, so the end and status can be noted; if this script is
# killed (as a test harness does), the kernel kills the program with it.
if [ -n "$LOG" ]; then
    WINELOADERNOEXEC=1 setpriv --pdeathsig KILL -- "$QEMU" -L "$ROOT" \
        "$ROOT/usr/lib/wine/wine-preloader" "$W/loader/wine" "$@" 2> >(tee -a "$LOG" >&2) &
else
    WINELOADERNOEXEC=1 setpriv --pdeathsig KILL -- "$QEMU" -L "$ROOT" \
        "$ROOT/usr/lib/wine/wine-preloader" "$W/loader/wine" "$@" &
fi
status=0
wait $! || status=$?
note "end $(now) status $status"
exit $status
