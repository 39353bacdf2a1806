#!/usr/bin/python3
"""Works the viewer with the keyboard alone, reading it over AT-SPI.

keyboard_check.py VIEWER-PID PORT SECRET

Keys are real X key presses (xdotool) into the focused window; the focus is
moved to a control the way assistive technology moves it (AT-SPI
grab_focus). In the main window: types PORT and the password SECRET into the
connect fields and presses Enter, and the window connects. Ctrl+Shift+N
opens a search window: PORT and Enter connect it; in the calendar Home, Down
and Right move the keyboard's day to today, Enter picks it; a time typed into
Hour, Minute and Second and Enter there plays from it.
Exit status 0 when every check holds; 1 with the reason otherwise.
"""
import datetime
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_check import (BUTTON, CLOCK, PASSWORD, TEXT, Fail, deadline_poll, dump, enabled, find_app, one,  # noqa: E402
                         run_checks, safe, status_text, walk)

MAIN_TITLE, SEARCH_TITLE = "Velto Client", "Velto Client - Search"
T0 = time.monotonic()


def say(text):
    print("[%5.1f s] %s" % (time.monotonic() - T0, text), flush=True)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=20)


def keys(*names):
    xdotool("key", "--delay", "60", *names)


def type_text(text):
    xdotool("type", "--delay", "40", text)


def has_state(obj, state):
    states = safe(obj.get_state_set, None)
    return states is not None and states.contains(state)


class Window:
    def __init__(self, app, title):
        self.app, self.title = app, title
        self.frame = deadline_poll(60, self.find, "no window %r" % title)
        self.objs = []

    def find(self):
        for i in range(min(safe(self.app.get_child_count, 0), 50)):
            w = safe(lambda: self.app.get_child_at_index(i), None)
            if w is not None and safe(w.get_name) == self.title and safe(w.get_role_name) == "frame":
                return w
        return None

    def refresh(self):
        self.objs = walk(self.frame)
        return self.objs

    def control(self, role, name):
        c = one(self.refresh(), role, name)
        if c is None:
            raise Fail("%r has no %s %r\n%s" % (self.title, role, name, dump(self.objs)))
        return c

    def named(self, name):
        hits = [o for r, n, o in self.refresh() if n == name]
        return hits[0] if len(hits) == 1 else None

    def raise_keyboard(self):
        """The X input focus on this window, as a click on its title would give."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % self.title],
                             capture_output=True, text=True, timeout=10).stdout.split()
        if not out:
            raise Fail("no X window named %r" % self.title)
        xdotool("windowfocus", "--sync", out[0])

    def focused(self, role, name):
        """The control has the focus, read afresh (a state read from the cache may be old)."""
        c = one(self.refresh(), role, name)
        return c is not None and has_state(c, Atspi.StateType.FOCUSED)

    def focus(self, role, name):
        if not Atspi.Component.grab_focus(self.control(role, name)):
            raise Fail("the %s %r refused the focus" % (role, name))
        deadline_poll(60, lambda: self.focused(role, name), "the %s %r does not get the focus" % (role, name))

    def field_reads(self, name, value):
        f = self.control(TEXT, name)
        return safe(lambda: Atspi.Text.get_text(f, 0, -1)) == value


def connect_main(app, port, secret):
    w = Window(app, MAIN_TITLE)
    w.raise_keyboard()
    w.focus(TEXT, "Port")
    keys("ctrl+a")
    type_text(port)
    keys("Tab", "Tab")  # the ID field, then the password field
    deadline_poll(60, lambda: w.focused(PASSWORD, "Password"), "Tab Tab does not reach the password field")
    keys("ctrl+a")
    type_text(secret)
    deadline_poll(60, lambda: w.field_reads("Port", port), "the Port field does not read the port typed")
    keys("Return")
    say("ok: main window: port and password typed, Enter pressed in the password field")
    status = w.control("label", "Status")
    deadline_poll(60, lambda: CLOCK.match(status_text(status)), "after Enter the status never shows the recorder clock "
                  "(reads %r)" % status_text(status))
    disconnect = w.control(BUTTON, "Disconnect")
    if not enabled(disconnect):
        raise Fail("connected, but the Disconnect button is not enabled")
    say("ok: main window connected by Enter: 'Disconnect', status %r" % status_text(status))


def connect_search(app, port):
    keys("ctrl+shift+n")
    w = Window(app, SEARCH_TITLE)
    deadline_poll(60, lambda: w.named("Calendar") is not None, "the search window shows no calendar")
    w.raise_keyboard()
    w.focus(TEXT, "Port")
    keys("ctrl+a")
    type_text(port)
    deadline_poll(60, lambda: w.field_reads("Port", port), "the search window's Port field does not read the port")
    keys("Return")
    deadline_poll(60, lambda: one(w.refresh(), BUTTON, "Disconnect") is not None,
                  "after Enter the search window does not connect")
    say("ok: Ctrl+Shift+N opened a search window; Enter in its Port field connected it")
    return w


def day_name(d):
    return "%04d-%02d-%02d" % (d.year, d.month, d.day)


def pick_today(w, today):
    name = day_name(today)
    # The month's reply marks the days that hold recordings.
    deadline_poll(60, lambda: w.named(name) is not None
                  and safe(w.named(name).get_description) == "holds recordings",
                  "today (%s) is not named as holding recordings\n%s" % (name, dump(w.objs)))
    w.focus("list", "Calendar")

    def on(day):
        cell = w.named(day_name(today.replace(day=day)))
        return cell is not None and has_state(cell, Atspi.StateType.FOCUSED)
    keys("Home")
    deadline_poll(60, lambda: on(1), "Home does not put the keyboard on the 1st")
    downs, rights = (today.day - 1) // 7, (today.day - 1) % 7
    keys(*(["Down"] * downs + ["Right"] * rights))
    deadline_poll(60, lambda: on(today.day), "%d x Down and %d x Right from the 1st do not reach today" % (downs, rights))
    say("ok: in the calendar Home, %d x Down and %d x Right moved to today (%s)" % (downs, rights, name))
    cell = w.named(name)
    if has_state(cell, Atspi.StateType.SELECTED):
        raise Fail("moving the keyboard's day picked it")
    keys("Return")
    deadline_poll(60, lambda: has_state(w.named(name), Atspi.StateType.SELECTED), "Enter does not pick today")
    go = w.control(BUTTON, "Go To Time")
    deadline_poll(60, lambda: enabled(w.control(BUTTON, "Go To Time")) and enabled(w.control(TEXT, "Hour")),
                  "after the day was picked, Go To Time and the time fields stay disabled")
    say("ok: Enter picked today; Go To Time is enabled (%r)" % safe(go.get_name))


def go_to_time(w):
    w.focus(TEXT, "Hour")
    keys("ctrl+a")
    type_text("10")
    keys("Tab", "ctrl+a")
    type_text("20")
    keys("Tab", "ctrl+a")
    type_text("30")
    for name, value in (("Hour", "10"), ("Minute", "20"), ("Second", "30")):
        deadline_poll(60, lambda: w.field_reads(name, value), "the %s field does not read %s" % (name, value))
    keys("Return")
    speed = w.control("label", "Speed")
    deadline_poll(60, lambda: status_text(speed) == "Play (X1)",
                  "Enter in the Second field does not play (speed reads %r)" % status_text(speed))
    say("ok: 10:20:30 typed, Enter pressed: the speed reads 'Play (X1)'")


def main():
    if len(sys.argv) != 4:
        print("usage: keyboard_check.py VIEWER-PID PORT SECRET", file=sys.stderr)
        return 2
    pid, port, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    today = datetime.datetime.now(datetime.timezone.utc).date()

    def steps():
        app = deadline_poll(60, lambda: find_app(pid), "the viewer (pid %d) is not on the AT-SPI registry" % pid)
        connect_main(app, port, secret)
        w = connect_search(app, port)
        pick_today(w, today)
        go_to_time(w)
    return run_checks(steps)


if __name__ == "__main__":
    sys.exit(main())
