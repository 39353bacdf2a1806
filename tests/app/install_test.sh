#!/usr/bin/env bash
# The install as a desktop finds it: cmake --install into a fresh root, then
# the program, its desktop entry, icons and metainfo are where the desktop
# looks for them, both validators pass, and the installed program answers
# its options (without a display for --help and --version).
#
# install_test.sh BUILD-DIR APP-ID
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD-DIR APP-ID" >&2; exit 2; }
build=$1 id=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

cmake --install "$build" --prefix "$root/usr" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
share=$root/usr/share
prog=$root/usr/bin/velto-viewer
desktop=$share/applications/$id.desktop
[ -x "$prog" ] || fail "no program at $prog"
[ -f "$desktop" ] || fail "no desktop entry at $desktop"
[ -f "$share/metainfo/$id.metainfo.xml" ] || fail "no metainfo in $share/metainfo"
echo "ok: installed $(cd "$root" && find . -type f | sort | tr '\n' ' ')"

# The entry starts the installed program and names the installed icon.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the entry's Exec ($exec_name) is not the installed program"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "the entry's Icon is not $id"
for side in 48 64 128 256; do
    icon=$share/icons/hicolor/${side}x${side}/apps/$id.png
    [ -f "$icon" ] || fail "no ${side}x${side} icon"
    # The PNG signature, then the width and height of its header.
    read -r -a head <<<"$(od -An -tu1 -N24 -w24 "$icon")"
    [ "${head[1]} ${head[2]} ${head[3]}" = "80 78 71" ] || fail "$icon is not a PNG"
    w=$(( (head[16] << 24) + (head[17] << 16) + (head[18] << 8) + head[19] ))
    h=$(( (head[20] << 24) + (head[21] << 16) + (head[22] << 8) + head[23] ))
    [ "$w $h" = "$side $side" ] || fail "$icon is $w x $h, not $side x $side"
done
echo "ok: the entry runs velto-viewer and names the icon $id, there in 48 to 256 px"

# Both validators, strictly: any remark of desktop-file-validate fails; the
# tree check of appstreamcli also finds the entry that the metainfo launches.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $out"
echo "ok: desktop-file-validate and appstreamcli validate-tree pass"

# The options of the installed program: exit status, and a word of its answer.
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$share/metainfo/$id.metainfo.xml")
cases=(
    "0|--version|velto-viewer $release"
    "0|--help|Usage: velto-viewer"
    "0|-h|Usage: velto-viewer"
    "2|--no-such-option|unknown option '--no-such-option'"
    "2|stray|unexpected argument 'stray'"
)
for c in "${cases[@]}"; do
    IFS='|' read -r want arg words <<<"$c"
    rc=0
    # No display at all for the answers; the offscreen one for a program
    # that gets as far as taking Qt's own options (-style).
    if [ "$want" -eq 0 ]; then display=(-u QT_QPA_PLATFORM); else display=(QT_QPA_PLATFORM=offscreen); fi
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "${display[@]}" timeout 30 "$prog" -style fusion "$arg" 2>&1) || rc=$?
    [ "$rc" -eq "$want" ] || fail "velto-viewer $arg ended with $rc, not $want: $got"
    case $got in *"$words"*) ;; *) fail "velto-viewer $arg says \"$got\", without \"$words\"" ;; esac
done
echo "ok: --version prints $release, --help and -h the usage (status 0); an unknown option or argument is refused with status 2"
echo PASS
