#!/usr/bin/python3
"""Reads the viewer the way a screen reader does, over the AT-SPI bus.

atspi_check.py VIEWER-PID [PORT]

Finds the application of VIEWER-PID on the registry and checks that every
control of its window is there by role and name and that the status label
reads "Not Connected". With PORT (a recorder simulator on 127.0.0.1) it then
works the form through AT-SPI alone: writes the port and a password with
EditableText, presses Connect with its Action and reads the status run from
"Receiving DVR Time..." to the recorder's ticking clock; presses Disconnect
and reads the form usable again.
Exit status 0 when every check holds; 1 with the reason and the tree otherwise.
"""
import re
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Its named successor is not in the Python bindings of this release.
warnings.filterwarnings("ignore", message=".*get_action_name is deprecated", category=DeprecationWarning)

TEXT, PASSWORD, BUTTON = "text", "password text", "push button"

# (role, name) of every control the window must offer; a name tuple is a
# control with two faces.
EXPECTED = (
    [(TEXT, "IP/DNS"), (TEXT, "Port"), (TEXT, "ID"), (PASSWORD, "Password")]
    + [(BUTTON, "Connect"), (BUTTON, ("Site List", "Remote Setup")), (BUTTON, "Search")]
    + [(BUTTON, "Layout %d" % n) for n in (1, 4, 9, 10, 16)]
    + [(BUTTON, n) for n in ("Left Up", "Up", "Right Up", "Left", "Right", "Left Down", "Down",
                             "Right Down", "Focus In", "Focus Out", "Zoom In", "Zoom Out")]
    + [("progress bar", "Connecting"), ("label", "Status")]
)
TILES = ["CH-%d" % n for n in range(1, 17)]
# Roles a person works with; a showing one without a name is unreachable by name.
INTERACTIVE = {TEXT, PASSWORD, BUTTON, "check box", "toggle button", "radio button", "combo box",
               "spin button", "slider", "menu item", "list", "table"}
CLOCK = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
SECRET = "Pw-9tq4Zr"  # a password typed through AT-SPI; must never be read back
MAX_OBJECTS = 2000
MAX_DEPTH = 30


class Fail(Exception):
    pass


def deadline_poll(seconds, probe, what):
    """Calls probe() every 0.2 s until it returns a true value or SECONDS pass."""
    end = time.monotonic() + seconds
    last = None
    while True:
        try:
            last = probe()
        except GLib.Error as e:  # the application may be busy or mid-update
            last = None
            err = e
        else:
            err = None
        if last:
            return last
        if time.monotonic() >= end:
            raise Fail("%s (waited %g s)%s" % (what, seconds, ": %s" % err if err else ""))
        time.sleep(0.2)


def safe(fn, default=""):
    try:
        v = fn()
    except GLib.Error:
        return default
    return default if v is None else v


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    for i in range(min(desktop.get_child_count(), 100)):
        app = desktop.get_child_at_index(i)
        if app is not None and safe(app.get_process_id, -1) == pid:
            return app
    return None


def walk(root):
    """Every object under root, bounded in count and depth, as (role, name, object)."""
    root.clear_cache()
    out, stack = [], [(root, 0)]
    while stack and len(out) < MAX_OBJECTS:
        obj, depth = stack.pop()
        out.append((safe(obj.get_role_name), safe(obj.get_name), obj))
        if depth >= MAX_DEPTH:
            continue
        n = safe(obj.get_child_count, 0)
        for i in reversed(range(min(n, MAX_OBJECTS))):
            child = safe(lambda: obj.get_child_at_index(i), None)
            if child is not None:
                stack.append((child, depth + 1))
    return out


def dump(objs):
    return "\n".join("  %-14s %r %r" % (r, n, safe(o.get_description)) for r, n, o in objs)


def showing(obj):
    states = safe(obj.get_state_set, None)
    return states is not None and states.contains(Atspi.StateType.SHOWING)


def enabled(obj):
    states = safe(obj.get_state_set, None)
    return states is not None and states.contains(Atspi.StateType.SENSITIVE)


def one(objs, role, names):
    names = names if isinstance(names, tuple) else (names,)
    hits = [o for r, n, o in objs if r == role and n in names]
    return hits[0] if len(hits) == 1 else None


def missing(objs):
    out = ["%s %r" % (role, name) for role, name in EXPECTED if one(objs, role, name) is None]
    for tile in TILES:
        if len([o for r, n, o in objs if n == tile]) != 1:
            out.append("tile %r" % tile)
    return out


def status_text(label):
    """What a screen reader reads behind the name "Status": its text, else its description."""
    label.clear_cache()
    if "Text" in safe(label.get_interfaces, []):
        text = safe(lambda: Atspi.Text.get_text(label, 0, -1))
        if text:
            return text
    return safe(label.get_description)


def press(obj, what):
    names = [safe(lambda: Atspi.Action.get_action_name(obj, i)) for i in range(safe(lambda: Atspi.Action.get_n_actions(obj), 0))]
    for i, name in enumerate(names):
        if name.lower() in ("press", "click"):
            if not Atspi.Action.do_action(obj, i):
                raise Fail("the %s action of %s was refused" % (name, what))
            return
    raise Fail("%s offers no press action (actions: %s)" % (what, names))


def check_form(pid):
    app = deadline_poll(60, lambda: find_app(pid), "the viewer (pid %d) is not on the AT-SPI registry" % pid)
    print("ok: application %r (pid %d) on the registry" % (safe(app.get_name), pid))
    objs = []

    def complete():
        nonlocal objs
        objs = walk(app)
        return not missing(objs)

    try:
        deadline_poll(60, complete, "controls missing")
    except Fail as e:
        raise Fail("%s: %s\n%s" % (e, ", ".join(missing(objs)), dump(objs)))
    print("ok: %d controls found by role and name, and the 16 tiles CH-1..CH-16" % len(EXPECTED))

    unnamed = [r for r, n, o in objs if r in INTERACTIVE and not n.strip() and showing(o)]
    if unnamed:
        raise Fail("showing controls without a name: %s\n%s" % (unnamed, dump(objs)))
    print("ok: every showing control has a name")

    status = one(objs, "label", "Status")
    text = deadline_poll(60, lambda: status_text(status) == "Not Connected" and "Not Connected",
                         "the status reads %r, not 'Not Connected'" % status_text(status))
    print("ok: status reads %r" % text)
    return app, objs


def check_connect(app, objs, port):
    status = one(objs, "label", "Status")
    port_field = one(objs, TEXT, "Port")
    pwd_field = one(objs, PASSWORD, "Password")
    connect = one(objs, BUTTON, "Connect")

    for field, value, what in ((port_field, port, "Port"), (pwd_field, SECRET, "Password")):
        if not Atspi.EditableText.set_text_contents(field, value):
            raise Fail("the %s field refused its new text" % what)
    deadline_poll(60, lambda: safe(lambda: Atspi.Text.get_text(port_field, 0, -1)) == port,
                  "the Port field does not read the port written into it")
    print("ok: port %s and a password written through EditableText" % port)

    leaked = [r for r, n, o in walk(app)
              if SECRET in n or SECRET in safe(o.get_description)
              or ("Text" in safe(o.get_interfaces, []) and SECRET in safe(lambda: Atspi.Text.get_text(o, 0, -1)))]
    if leaked:
        raise Fail("the password is readable in the clear through: %s" % leaked)
    print("ok: the password is not readable through AT-SPI")

    press(connect, "Connect")
    print("ok: Connect pressed through its Action")

    seen = []

    def note():
        t = status_text(status)
        if not seen or seen[-1] != t:
            seen.append(t)
        return t

    deadline_poll(60, lambda: CLOCK.match(note()), "the status never shows the recorder clock")
    first = seen[-1]
    deadline_poll(60, lambda: CLOCK.match(note()) and seen[-1] != first, "the status clock does not tick")
    print("ok: status ran %s" % " -> ".join(repr(s) for s in seen))
    bad = [s for s in seen if s not in ("Not Connected", "Connecting...", "Receiving DVR Time...") and not CLOCK.match(s)]
    if bad:
        raise Fail("the status showed unexpected texts: %s" % bad)

    def connected():
        os = walk(app)
        b = one(os, BUTTON, "Disconnect")
        f = one(os, TEXT, "Port")
        return b is not None and f is not None and not enabled(f) and b
    disconnect = deadline_poll(60, connected, "while connected, no enabled Disconnect button and locked fields")
    print("ok: connected: the button reads 'Disconnect', the connect fields are locked")

    press(disconnect, "Disconnect")

    def ended():
        os = walk(app)
        f = one(os, TEXT, "Port")
        return one(os, BUTTON, "Connect") is not None and f is not None and enabled(f)
    deadline_poll(60, ended, "after Disconnect, no Connect button with usable fields")
    print("ok: disconnected: the button reads 'Connect', the fields are usable, status %r" % status_text(status))


def run_checks(steps):
    """Runs steps(); the exit status: 0 (PASS) or 1 (FAIL and the reason)."""
    Atspi.set_timeout(3000, 10000)  # per call; the viewer answers on its main thread
    try:
        steps()
    except Fail as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    print("PASS")
    return 0


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: atspi_check.py VIEWER-PID [PORT]", file=sys.stderr)
        return 2
    pid = int(sys.argv[1])

    def steps():
        app, objs = check_form(pid)
        if len(sys.argv) == 3:
            check_connect(app, objs, sys.argv[2])
    return run_checks(steps)


if __name__ == "__main__":
    sys.exit(main())
