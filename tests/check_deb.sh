#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it the way a person
# would (apt-get install ./stillo_*.deb), checks what landed, runs the
# installed program once on its own Xvfb, and purges the package again.
# Needs root (or sudo without a password): it changes the system's packages,
# so it refuses to run where stillo or any of its files is already present,
# and checks that the list of installed packages ends as it began.
# Usage: check_deb.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
chmod 755 "$WORK"   # apt reads the local .deb as its own unprivileged user
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo -n)
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300)
FAILS=0
INSTALLED=""
XVFB_PID=""
APP_PID=""
LOGO_PID=""

cleanup() {
    for p in $APP_PID $LOGO_PID $XVFB_PID; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "$INSTALLED" ] && "${APT[@]}" purge stillo >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ok()   { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { # DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
refuse() { echo "REFUSED: $*"; exit 1; }
quiet() { # LOG COMMAND...: the command's output only when it fails
    local log=$1; shift
    "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}
packages() { dpkg-query -W -f '${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' | sort; }

[ ${#SUDO[@]} = 0 ] || sudo -n true 2>/dev/null || refuse "needs root or sudo without a password"

# --- the package -------------------------------------------------------------
# Someone's own stillo would be replaced and then purged: leave it alone.
status=$(dpkg-query -W -f '${db:Status-Status}' stillo 2>/dev/null)
[ -z "$status" ] || [ "$status" = not-installed ] \
    || refuse "stillo is already on this machine ($status): remove it (apt-get purge stillo) to run this test"
T0=$(date +%s.%N)
start=$T0
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 \
    || { cat "$WORK/cpack.log"; refuse "cpack failed"; }
debs=("$WORK"/stillo_*_amd64.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || refuse "expected one stillo_*_amd64.deb, got: ${debs[*]}"
DEB=${debs[0]}
chmod 644 "$DEB"
VERSION=$(dpkg-deb -f "$DEB" Version)
echo "package $(basename "$DEB"): $(stat -c %s "$DEB") bytes, built in $(echo "$(date +%s.%N) - $start" | bc) s"
echo "Depends: $(dpkg-deb -f "$DEB" Depends)"

while read -r field want; do
    got=$(dpkg-deb -f "$DEB" "$field")
    check "$field is '$want' (got '$got')" [ "$got" = "$want" ]
done <<EOF
Package stillo
Version $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
Section games
Architecture $(dpkg --print-architecture)
EOF
check "file name carries the version" [ "$(basename "$DEB")" = "stillo_${VERSION}_amd64.deb" ]
# The toolkit libraries come from the binary's own needs, not a fixed list.
check "Depends names the toolkit, found by shlibdeps" \
    sh -c "dpkg-deb -f '$DEB' Depends | grep -q 'libwxgtk3.2-1 (>='"
# Errors and warnings fail; the one warning left is by choice: the program
# stays in /usr/bin, with a link in /usr/games.
check "lintian finds no error or warning" quiet "$WORK/lintian.log" lintian --fail-on error,warning \
    --suppress-tags package-section-games-but-has-usr-bin "$DEB"

# --- install as a person would ----------------------------------------------
# Only files, not directories such as /usr/share/man, belong to the package.
mapfile -t FILES < <(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
for f in "${FILES[@]}"; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || refuse "$f exists already; this test would overwrite and then delete it"
done
# Nothing but stillo may come in: then the install needs no network and the
# purge leaves the system as it was.
plan=$(LC_ALL=C apt-get -s install "$DEB" 2>&1 | awk '/^Inst /{print $2}' | sort -u | xargs)
[ "$plan" = stillo ] || refuse "installing the package would also bring: ${plan:-nothing installable}"
before_pkgs=$(packages)

start=$(date +%s.%N)
INSTALLED=yes
check "apt-get install ./$(basename "$DEB") works" quiet "$WORK/apt.log" "${APT[@]}" install "$DEB"
echo "installed in $(echo "$(date +%s.%N) - $start" | bc) s"
check "dpkg reports stillo $VERSION installed" \
    [ "$(dpkg-query -W -f '${db:Status-Abbrev}${Version}' stillo 2>/dev/null)" = "ii $VERSION" ]

listed=$(dpkg -L stillo 2>/dev/null)
landed() { [ -e "$1" ] && grep -qxF "$1" <<<"$listed"; }
for f in /usr/bin/stillo /usr/games/stillo /usr/share/applications/stillo.desktop \
         /usr/share/icons/hicolor/32x32/apps/stillo.png \
         /usr/share/metainfo/org.example.stillo.metainfo.xml \
         /usr/share/man/man6/stillo.6.gz /usr/share/doc/stillo/copyright \
         /usr/share/doc/stillo/changelog.gz; do
    check "$f installed and listed by dpkg -L" landed "$f"
done
check "/usr/bin/stillo is a stripped executable" \
    sh -c 'file -L /usr/bin/stillo | grep -q "ELF.*executable.*, stripped"'
check "/usr/games/stillo is the same program" [ /usr/games/stillo -ef /usr/bin/stillo ]
check "icon is 32x32" \
    [ "$(identify -format %wx%h /usr/share/icons/hicolor/32x32/apps/stillo.png)" = 32x32 ]
check "desktop entry valid" desktop-file-validate /usr/share/applications/stillo.desktop
# KWin gives its screenshot service (a picture without the pointer) to the
# program its menu entry names by absolute path and declares it for.
check "the menu entry names /usr/bin/stillo and KWin's screenshot service" \
    sh -c 'grep -qx "Exec=/usr/bin/stillo" /usr/share/applications/stillo.desktop &&
        grep -qx "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2" /usr/share/applications/stillo.desktop'
check "AppStream metadata valid" quiet "$WORK/appstream.log" \
    appstreamcli validate --no-net /usr/share/metainfo/org.example.stillo.metainfo.xml
check "man finds the page in section 6" \
    [ "$(man -w 6 stillo 2>/dev/null)" = /usr/share/man/man6/stillo.6.gz ]
# Unjustified, unhyphenated and joined into one line, so that each phrase
# can be looked for whatever the line breaks.
MANWIDTH=80 man --warnings --nj --nh -E UTF-8 -P cat 6 stillo 2>"$WORK/man.err" \
    | tr -s ' \n' ' ' >"$WORK/man.txt"
check "man renders the page without warnings" [ ! -s "$WORK/man.err" ]
cat "$WORK/man.err"
while IFS='|' read -r what pattern; do
    check "man page: $what" grep -qE "$pattern" "$WORK/man.txt"
done <<'EOF'
F1 shows the caption and ends it|F1 Draws the blue caption .Stillo!. in the middle of the screen, waits one second
F9 shows the about box|F9 Shows a small about box
other keys and clicks swallowed|Any other key, and every mouse click
a text console gets out|switch to a text console
the command line is ignored|ignores its command line
exit status 255|EXIT STATUS 255 The prank ended, with F1
EOF

# --- one session of the installed program on its own X server ----------------
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log"; refuse "Xvfb did not start"; }
DISPLAY=":$(head -n1 "$WORK/display")"
export DISPLAY
# A textured desktop with a window on it, so that a blank or shifted copy
# cannot pass for the frozen one.
convert -size 256x256 -seed 11 plasma:fractal "$WORK/texture.png"
display -window root "$WORK/texture.png"
xlogo -geometry 220x180+40+50 &
LOGO_PID=$!
timeout 10 xdotool search --sync --onlyvisible --class xlogo >/dev/null
xdotool mousemove 1020 764
sleep 0.5
xwd -root -silent >"$WORK/before.xwd"
differing() { compare -metric AE "$WORK/before.xwd" "$1" null: 2>&1 | awk '{ printf "%d", $1 }'; }

# The menu entry runs its Exec line through the session's PATH.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/stillo.desktop)
start=$(date +%s.%N)
PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games $exec_line >"$WORK/out.txt" 2>&1 &
APP_PID=$!
win=""
for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --name '^Stillo$' 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.05
done
check "the menu's Exec line runs /usr/bin/stillo" \
    [ "$(readlink "/proc/$APP_PID/exe" 2>/dev/null)" = /usr/bin/stillo ]
check "the installed program opens its window" [ -n "$win" ]
geometry=$( [ -n "$win" ] && xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4}
    /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')
check "the window covers the screen (${geometry:-none})" [ "$geometry" = 1024x768+0+0 ]
differ="no window"
for _ in $(seq 40); do   # painting takes a moment
    [ -n "$win" ] || break
    xwd -root -silent >"$WORK/during.xwd"
    differ=$(differing "$WORK/during.xwd")
    [ "$differ" = 0 ] && break
    sleep 0.1
done
check "frozen picture identical to the desktop ($differ differing pixels)" [ "$differ" = 0 ]
[ -n "$win" ] && xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key F1
for _ in $(seq 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$APP_PID" 2>/dev/null; then
    kill -9 "$APP_PID"; rc=timeout
else
    wait "$APP_PID"; rc=$?
fi
APP_PID=""
check "F1 ends it with status 255 (got $rc)" [ "$rc" = 255 ]
echo "session: $(echo "$(date +%s.%N) - $start" | bc) s from start to exit"
check "the program printed nothing" [ ! -s "$WORK/out.txt" ]

# --- remove it again -------------------------------------------------------------
check "apt-get purge stillo works" quiet "$WORK/purge.log" "${APT[@]}" purge stillo
INSTALLED=""
# Only "un" or "pn" (not installed, nothing left) may remain in dpkg's list.
check "dpkg -l no longer lists stillo" \
    sh -c '! dpkg -l stillo 2>/dev/null | grep -E "^[a-zA-Z]{2,3} +stillo " | grep -vqE "^[up]n "'
check "/usr/bin/stillo is gone" [ ! -e /usr/bin/stillo ]
left=()
for f in "${FILES[@]}"; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done
check "no file of the package is left (${left[*]:-none})" [ ${#left[@]} = 0 ]
after_pkgs=$(packages)
check "installed packages are as before" [ "$after_pkgs" = "$before_pkgs" ]
diff <(echo "$before_pkgs") <(echo "$after_pkgs")
echo "total $(echo "$(date +%s.%N) - $T0" | bc) s"

[ "$FAILS" = 0 ] || { echo "$FAILS check(s) failed"; exit 1; }
echo "all checks passed"
