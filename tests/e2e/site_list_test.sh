#!/usr/bin/env bash
# The real viewer on a virtual screen, with a data home of its own and no site
# list yet: the entry button opens the site list window; a site typed into its
# first row (the simulator's address and port) and picked with Select fills
# the connect fields, which Connect then uses: the tiles show the simulator's
# channels. The list is saved privately and holds no password in the clear.
#
# site_list_test.sh VIEWER RECORDER-SIM SHOT-CHECK CLOSE-WINDOW OUT-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_screen_test "$@"

secret="e2e-Pw-7kq"
data="$tmp/data"
mkdir -m 700 "$tmp/runtime" "$data"
start_viewer XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$tmp/runtime"

find_named() {
    kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended"
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$found" ]
}
poll 60 find_named '^Velto Client$' || fail "no viewer window"
win=$found
eval "$(xdotool getwindowgeometry --shell "$win")"
geom="$X,$Y,$WIDTH,$HEIGHT"
echo "window $win at $geom"
shot() { timeout 30 import -window root "$out/$1.png"; }

# Keyboard: the IP/DNS field has the focus; Tab goes on along the form to
# Port, ID, Password, Connect and the entry button ("Site List").
timeout 30 xdotool windowfocus --sync "$win" || fail "cannot give the window the keyboard focus"
xdotool key --delay 50 Tab Tab Tab Tab Tab space
poll 60 find_named '^Site List$' || fail "the entry button opened no site list window"
list=$found
eval "$(xdotool getwindowgeometry --shell "$list")"
echo "site list $list at $X,$Y,$WIDTH,$HEIGHT"
timeout 30 xdotool windowfocus --sync "$list" || fail "cannot give the site list the keyboard focus"
shot site-list-open

# The first row's Name cell (below the header, right of the row numbers),
# then the five cells along the row: typing starts an edit, Tab goes on.
xdotool mousemove --sync $((X + 110)) $((Y + 50)) click 1
sleep 0.3
xdotool type --delay 30 "Simulator"
xdotool key --delay 80 Tab
xdotool type --delay 30 "127.0.0.1"
xdotool key --delay 80 Tab
xdotool type --delay 30 "$port"
xdotool key --delay 80 Tab
xdotool type --delay 30 "ruvok"
xdotool key --delay 80 Tab
xdotool type --delay 30 "$secret"
xdotool key --delay 80 Return
sleep 0.3
shot site-list-typed
# Select: the button at the bottom right.
xdotool mousemove --sync $((X + WIDTH - 50)) $((Y + HEIGHT - 26)) click 1
list_gone() { ! xdotool search --onlyvisible --name '^Site List$' >/dev/null 2>&1; }
poll 60 list_gone || { shot site-list-stuck; fail "Select did not close the site list"; }

file="$data/Velto Client for MAC/siteEntry.kwi"
[ -f "$file" ] || fail "the site list was not saved"
[ "$(stat -c %a "$data/Velto Client for MAC")" = 700 ] || fail "the site list folder is not private"
[ "$(stat -c %a "$file")" = 600 ] || fail "the site list file is not private"
[ "$(stat -c %s "$file")" -gt 503 ] || fail "the saved site list is empty"
if grep -aq -- "$secret" "$file"; then fail "the site file holds the password in the clear"; fi

# The connect fields hold the site (its port is the simulator's, not 5445):
# Connect from the entry button's left neighbour, and the tiles show video.
timeout 30 xdotool windowfocus --sync "$win" || fail "cannot give the window the keyboard focus"
xdotool key --delay 50 shift+Tab space
live() { shot live && "$check" pattern "$geom" "$out/live.png" >"$out/check-live.log"; }
poll 60 live || { cat "$out/check-live.log"; fail "Connect with the picked site shows no video"; }
kill -0 "$sim_pid" 2>/dev/null || fail "recorder-sim ended during the session"

if grep -q -- "$secret" "$out/viewer.log"; then fail "the viewer logged the password"; fi
close_and_expect_clean_end "$closewin" "$win"
echo "PASS: site typed into the site list, picked with Select, connected with it; saved privately (screenshots in $out)"
