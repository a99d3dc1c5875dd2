# shellcheck shell=bash
# A KDE Plasma 5.27 session for the end-to-end tests, in place of sway's:
# sourced after session.sh, whose functions it replaces where the compositor
# differs. KWin on its virtual backend, composited with OpenGL on Mesa's
# llvmpipe (no GPU here), which offers KWin's screenshot service; a
# wallpaper per output (swaybg, as a layer surface); no plasmashell.
#
#   session_start 1366x768            one output, in device pixels
#   session_start 1920x1080@1.5       scaled: 1280x720 layout units
#   session_start 1366x768,1366x768   two outputs side by side (KWin's
#                                     virtual outputs are all of one size)
#   SESSION_PORTAL=1 session_start …  with xdg-desktop-portal-kde on D-Bus
#   KDE_COMPOSE=Q session_start …     KWin composites without OpenGL, as
#                                     where there is no GPU it can use
#   kde_install PROGRAM               installs the build as a person would,
#                                     menu entry included; prints the path
#
# KWin checks who may take screenshots as on a person's desktop: by the
# installed menu entry of the executable. The tests' own screenshots come
# from Python, which an entry of the session's own declares.
# kwin.py types through KWin's fake input, offered to any client with
# KWIN_WAYLAND_NO_PERMISSION_CHECKS=1; one such device is held for the whole
# session, a person's mouse: without one the seat has no pointer.

SESSION_DESKTOP=KDE
# KWin's own shortcut among the keys the tests press: it closes the
# focused window, and never reaches a client.
COMPOSITOR_BINDINGS="alt+F4"

session_start() { # SIZE[@SCALE][,SIZE[@SCALE]]
    session_dir stillo-kde kwin.py vinput.py witness.py portal_shot.py
    local sizes size scale=1 lw lh i=0 t0 o g w h x y s
    IFS=, read -ra sizes <<<"$1"
    size=${sizes[0]%@*}
    [[ ${sizes[0]} == *@* ]] && scale=${sizes[0]#*@}
    lw=$(calc "${size%x*} / $scale" | cut -d. -f1); lh=$(calc "${size#*x} / $scale" | cut -d. -f1)
    service_dir
    cp /usr/bin/kwin_wayland "$SESSION_DIR/bin/kwin_wayland"   # without its file capability, which this machine refuses to exec
    # The tests' screenshots come from a copy of Python that an entry of
    # the session's own lets use KWin's service (KWin reads the first entry
    # naming an executable, and Debian's python3.11.desktop names Python).
    cp "$(readlink -f /usr/bin/python3)" "$SESSION_DIR/bin/python3"
    mkdir -p "$SESSION_DIR/home/.local/share/applications"
    printf '[Desktop Entry]\nType=Application\nName=Stillo tests\nExec=%s\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
        "$SESSION_DIR/bin/python3" > "$SESSION_DIR/home/.local/share/applications/stillo-tests.desktop"
    chown -R "$SESSION_USER:$SESSION_GROUP" "$SESSION_DIR" 2>/dev/null
    unset WAYLAND_DISPLAY SWAYSOCK DISPLAY

    t0=$(now)
    start_bus "$SESSION_DIR/dbus.conf" "$SESSION_DIR/run/bus" "$SESSION_DIR/dbus.log"
    # What D-Bus starts (the portals) finds KWin's display and speaks
    # Wayland to it.
    WAYLAND_DISPLAY=wayland-kde
    as_user dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME QT_QPA_PLATFORM=wayland
    # KWin turns its animations off when it renders in software; on a
    # person's GPU they are on (a new window scales and fades in), and so
    # they are here.
    as_user env KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 LIBGL_ALWAYS_SOFTWARE=1 KWIN_COMPOSE="${KDE_COMPOSE:-O2}" \
        KWIN_EFFECTS_FORCE_ANIMATIONS=1 \
        "$SESSION_DIR/bin/kwin_wayland" --virtual --width "$lw" --height "$lh" --scale "$scale" \
        --output-count "${#sizes[@]}" --no-lockscreen --socket wayland-kde \
        >"$SESSION_DIR/kwin.log" 2>&1 &
    SESSION_PIDS+=($!)
    if ! kwin ready 60; then
        fail "KWin did not start"; tail -n 20 "$SESSION_DIR/kwin.log"; exit 1
    fi
    KWIN_COMPOSITES=$(kwin composites)
    SESSION_START_S=$(since "$t0")
    OUTPUTS=(); GEOM=(); PIXELS=()
    while read -r o g s; do
        OUTPUTS+=("$o"); GEOM[$o]=$g
        w=${g%%x*}; h=${g#*x}; h=${h%%+*}
        PIXELS[$o]="$(calc "$w * $s" | cut -d. -f1)x$(calc "$h * $s" | cut -d. -f1)"
    done < <(kwin outputs)
    LAYOUT=$(kwin outputs | awk -F'[ x+]' '{ r = $4 + $2; if (r > w) w = r; if ($3 > h) h = $3 } END { print w "x" h }')
    for o in "${OUTPUTS[@]}"; do
        i=$((i + 1))
        wallpaper "${PIXELS[$o]}" "$((10 + i))" "$SESSION_DIR/wall-$i.png"
        chown "$SESSION_USER" "$SESSION_DIR/wall-$i.png"
        output_wallpaper "$o"
    done
    # GTK's pointer is Breeze, as Plasma sets it for GTK programs: over the
    # view the person sees the pointer they saw over the desktop.
    as_user timeout 20 gsettings set org.gnome.desktop.interface cursor-theme breeze_cursors ||
        fail "gsettings set cursor-theme"
    as_user timeout 20 gsettings set org.gnome.desktop.interface cursor-size 24
    # The person's mouse, and the pointer it puts on the first output.
    kwin hold &
    SESSION_PIDS+=($!)
    read -r x y <<<"$(echo "${GEOM[${OUTPUTS[0]}]}" | awk -F'[x+]' '{print $3 + $1 - 40, $4 + $2 - 40}')"
    kwin move "$x" "$y"
    [ "${SESSION_PORTAL:-0}" = 1 ] && start_portal
    log "KWin $(kwin_wayland_version) ($KWIN_COMPOSITES) on $WAYLAND_DISPLAY in ${SESSION_START_S} s:" \
        "$(for o in "${OUTPUTS[@]}"; do printf '%s %s (%s px)  ' "$o" "${GEOM[$o]}" "${PIXELS[$o]}"; done)"
}

# How often KDE's portal has lost its picture so far: it gives KWin the
# non-blocking end of its pipe, and KWin 5.27's writer stops when the pipe
# is full while the portal is slow to read (a busy machine); the portal logs
# libpng's "Read Error" and answers 1.
picture_lost() { grep -c 'libpng error: Read Error' "$SESSION_DIR/dbus.log"; }

kwin_wayland_version() { dpkg-query -W -f '${Version}' kwin-wayland 2>/dev/null; }

kwin() { as_user "$SESSION_DIR/bin/python3" "$SESSION_DIR/bin/kwin.py" "$@"; }

# The build installed into the session user's ~/.local as `cmake --install`
# puts it, menu entry and all: KWin then serves its screenshots to it as it
# does to the package's /usr/bin/stillo. Prints the program's path.
kde_install() { # PROGRAM
    local prefix=$SESSION_DIR/home/.local
    # Not a build: installed already, by its package.
    [ -f "$(dirname "$1")/cmake_install.cmake" ] || { echo "$1"; return; }
    cmake --install "$(dirname "$1")" --prefix "$prefix" >"$SESSION_DIR/install.log" 2>&1 ||
        { fail "cmake --install failed: $(tail -n 3 "$SESSION_DIR/install.log")"; return 1; }
    chown -R "$SESSION_USER:$SESSION_GROUP" "$prefix"
    echo "$prefix/bin/stillo"
}

# One wallpaper client per output, so that one output's can change alone.
declare -A WALLPAPER_PID
output_wallpaper() { # OUTPUT [FILE]
    local i n=0 o
    for o in "${OUTPUTS[@]}"; do n=$((n + 1)); [ "$o" = "$1" ] && i=$n; done
    [ -n "${WALLPAPER_PID[$1]:-}" ] && kill "${WALLPAPER_PID[$1]}" 2>/dev/null
    as_user swaybg -o "$1" -i "${2:-$SESSION_DIR/wall-$i.png}" -m fill >/dev/null 2>&1 &
    WALLPAPER_PID[$1]=$!
    SESSION_PIDS+=($!)
    sleep 0.5
}

# A window of the person's, in place of foot, which KWin's virtual outputs
# crash (their physical size is 0): the keys that reach it go to FILE.
witness_window() { # TITLE [FILE]
    as_user /usr/bin/python3 "$SESSION_DIR/bin/witness.py" "$@" >/dev/null 2>&1 &
}

# One quiet window, focused; then a moment for it to draw.
dress_desktop() {
    witness_window desk
    for _ in $(seq 100); do
        [ "$(view_json desk | jq '.visible and .focused')" = true ] && break
        sleep 0.05
    done
    sleep 0.7
}

view_json() { kwin view "$1"; }
view_count() { kwin count "$1"; }
view_output() { view_json "$1" | jq -r '.output // empty'; }
focused_output() { kwin focused-output; }
keys() { kwin key "$@"; }
click() { # X Y [BUTTON...]
    local x=$1 y=$2; shift 2
    kwin click "$x" "$y" "${@:-left}"
}
put_on_output() { kwin put "$1" "$2"; sleep 0.3; }

# A person's click into the window: the pointer and the keyboard go there,
# and with the pointer KWin's active output, where new windows open.
focus_view() { click_into_view "$1"; }

# One output at device resolution as PPM, without the pointer; with it,
# as the person sees the screen, when KDE_SHOT_POINTER is set.
shot() { # OUTPUT FILE
    kwin shot "$1" ${KDE_SHOT_POINTER:+cursor} > "$2"
}

# What the person sees of the pointer while the prank runs: KWin's
# screenshots with the pointer drawn, before the start with the pointer at
# P and at Q, and during the prank after the person moved it from P to Q.
# The picture holds no pointer when the screen at Q equals the desktop with
# the pointer at Q, but for the pointer itself (GTK draws it over the view
# from an image of its own, at 1.5 a 2x one scaled down); it holds a frozen
# one that the live one does not give away when it equals the desktop with
# the pointer still at P. Sets POINTER_STILL and POINTER_MOVED (differing
# pixels against each) and POINTER_NEAR_Q (yes when all that differs from
# the desktop with the pointer at Q lies within a pointer's reach of Q).
pointer_run() { # OUTPUT
    local o=$1 ox oy px py qx qy s box
    read -r ox oy _ _ <<<"$(output_box "$o")"
    read -r px py <<<"$(echo "${GEOM[$o]}" | awk -F'[x+]' '{print $3 + $1 - 40, $4 + $2 - 40}')"
    qx=$((px - 300)); qy=$((py - 200))
    kwin move "$qx" "$qy"; sleep 0.3; kwin shot "$o" cursor > "$WORK/pointer-q.ppm"
    kwin move "$px" "$py"; sleep 0.3; kwin shot "$o" cursor > "$WORK/pointer-p.ppm"
    if ! launch "${LAUNCH_ENV[@]}"; then
        await_exit 1
        fail "no view for the pointer run (status $STATUS, stderr: $(head -c 300 "$WORK/err.txt"))"
        return
    fi
    settle_to "$WORK/before-$o.ppm" "$o" 4 || log "the pointer run's picture differs ($DIFF px)"
    kwin move "$qx" "$qy"; sleep 0.5
    kwin shot "$o" cursor > "$WORK/pointer-during.ppm"
    keep "$WORK/pointer-during.ppm" pointer-moved
    POINTER_STILL=$(differing "$WORK/pointer-p.ppm" "$WORK/pointer-during.ppm")
    POINTER_MOVED=$(differing "$WORK/pointer-q.ppm" "$WORK/pointer-during.ppm")
    s=$(scale_of "$o")
    box=$(convert "$WORK/pointer-q.ppm" "$WORK/pointer-during.ppm" -compose difference -composite \
        -colorspace gray -threshold 0 -format '%@' info:)
    # Q in device pixels, and a pointer's reach: 12 units up and left of
    # it, 48 down and right (a 24-unit pointer image, with room).
    POINTER_NEAR_Q=$(echo "$box" | awk -F'[x+]' -v m="$POINTER_MOVED" -v s="$s" \
        -v x="$(( qx - ox ))" -v y="$(( qy - oy ))" '{
        X = x * s; Y = y * s
        print (m == 0 || ($3 >= X - 12 * s && $4 >= Y - 12 * s &&
                          $3 + $1 <= X + 48 * s && $4 + $2 <= Y + 48 * s)) ? "yes" : "no" }')
    log "the pointer moved from $px,$py to $qx,$qy during the prank: the screen differs by" \
        "$POINTER_MOVED px (box $box) from the desktop with the pointer moved, $POINTER_STILL px" \
        "from it with the pointer still"
    kwin move "$px" "$py"
    keys F1
    await_exit 5
}

# Runs the program where it cannot copy the screen: it must end with status
# 255 and one line on stderr, without ever showing a window (KWin's window
# list, looked at until the program ends).
kde_refusal_run() { # WHAT
    local took start views=0
    start=$(now)
    start_program "${LAUNCH_ENV[@]}"
    while alive && holds "$(now) - $start < 20"; do
        views=$((views + $(view_count Stillo || echo 0)))
    done
    await_exit 1
    took=$(calc "$T_EXIT - $start")
    log "$1: status $STATUS after $took s; stderr: $(cat "$WORK/err.txt")"
    check "$1: ends with status 255 (got $STATUS)" [ "$STATUS" = 255 ]
    check "$1: ends within 10 s" holds "$took < 10"
    check "$1: exactly one line on stderr" one_line
    check "$1: nothing on stdout" [ ! -s "$WORK/out.txt" ]
    check "$1: no window was ever shown ($views seen)" [ "$views" = 0 ]
}
