#!/usr/bin/python3
"""Plays a recording in the viewer's search window and reads it back.

search_playback.py VIEWER-PID PORT PLAYBACK-CHECK OUT-DIR

Over AT-SPI: opens a search window with the main menu's "New Search Window",
writes PORT (a recorder simulator on 127.0.0.1) and presses Connect. With the
mouse: clicks today's day in the calendar once the screenshot shows it
highlighted. Over AT-SPI again: writes a time into Hour, Minute and Second
and presses Go To Time, then Fast Forward, Reverse and Play (pause).
After each step the screenshots (read by PLAYBACK-CHECK) must show every tile
playing its own channel's recording of the expected moment, and the status
clock must move accordingly: on at 1x, faster with FF, backwards with REW,
not at all while paused.
Exit status 0 when every check holds; 1 with the reason otherwise.
"""
import datetime
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_check import BUTTON, TEXT, Fail, deadline_poll, dump, enabled, find_app, one, press, run_checks, safe, status_text, walk  # noqa: E402

SEARCH_TITLE = "Velto Client - Search"
CLOCK = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$")
TILES = ["CH-%d" % n for n in range(1, 17)]
HOUR, MINUTE, SECOND = 10, 20, 30  # the time typed; the default schedule records every second of the day
START = HOUR * 3600 + MINUTE * 60 + SECOND
# How far the pictures and the clock may trail the recorder on a busy machine.
SLACK = 15


T0 = time.monotonic()


def say(text):
    print("[%5.1f s] %s" % (time.monotonic() - T0, text), flush=True)


class Screen:
    """Screenshots of the virtual screen, read by the checker program."""

    def __init__(self, check, out):
        self.check, self.out, self.n = check, out, 0

    def shot(self, name):
        self.n += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.n, name))
        subprocess.run(["timeout", "10", "import", "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def run(self, *args):
        r = subprocess.run([self.check, *args], capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise Fail("%s %s: status %d: %s" % (self.check, " ".join(args), r.returncode, r.stderr.strip()))
        return r.stdout


def extents(obj):
    e = Atspi.Component.get_extents(obj, Atspi.CoordType.SCREEN)
    return "%d,%d,%d,%d" % (e.x, e.y, e.width, e.height)


def clock_of(text):
    """Seconds since 1970 (UTC) of a status clock text, or None."""
    m = CLOCK.match(text or "")
    if not m:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups())
    return int(datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc).timestamp())


class Search:
    def __init__(self, app, screen, today):
        self.app, self.screen, self.today = app, screen, today
        self.midnight = int(datetime.datetime(today.year, today.month, today.day,
                                              tzinfo=datetime.timezone.utc).timestamp())
        self.frame = None
        self.objs = []

    def find_window(self):
        for i in range(min(safe(self.app.get_child_count, 0), 50)):
            w = safe(lambda: self.app.get_child_at_index(i), None)
            if w is not None and safe(w.get_name) == SEARCH_TITLE and safe(w.get_role_name) == "frame":
                return w
        return None

    def control(self, role, name):
        c = one(self.objs, role, name)
        if c is None:
            raise Fail("the search window has no %s %r\n%s" % (role, name, dump(self.objs)))
        return c

    def open(self):
        objs = walk(self.app)
        item = one(objs, "menu item", "New Search Window")
        if item is None:
            raise Fail("no menu item 'New Search Window'\n%s" % dump(objs))
        press(item, "the menu item 'New Search Window'")
        self.frame = deadline_poll(60, self.find_window, "no search window after 'New Search Window'")

        def complete():
            self.objs = walk(self.frame)
            names = {n for r, n, o in self.objs}
            return all(n in names for n in TILES + ["Calendar", "Hour", "Minute", "Second", "Go To Time", "Play",
                                                     "Reverse", "Fast Forward", "Status", "Speed", "Connect"])
        deadline_poll(60, complete, "the search window lacks some of its controls\n%s" % dump(self.objs))
        self.status = self.control("label", "Status")
        self.speed = self.control("label", "Speed")
        self.tiles = [extents(self.control_named(t)) for t in TILES]
        self.calendar = extents(self.control_named("Calendar"))
        say("ok: a search window opened from the main menu; calendar at %s, tiles from %s" %
              (self.calendar, self.tiles[0]))

    def control_named(self, name):
        hits = [o for r, n, o in self.objs if n == name]
        if len(hits) != 1:
            raise Fail("%d objects named %r in the search window" % (len(hits), name))
        return hits[0]

    def connect(self, port):
        field = self.control(TEXT, "Port")
        if not Atspi.EditableText.set_text_contents(field, port):
            raise Fail("the Port field refused its new text")
        press(self.control(BUTTON, "Connect"), "Connect")
        say("ok: port %s written, Connect pressed" % port)

    def day_cell(self, name):
        out = self.screen.run("day", self.screen.shot(name), self.calendar,
                              str(self.today.year), str(self.today.month), str(self.today.day))
        m = re.match(r"cell (\d+) (\d+) look (\w+)", out)
        if not m:
            raise Fail("the checker gave no cell: %r" % out)
        return int(m.group(1)), int(m.group(2)), m.group(3), out.strip()

    def pick_today(self):
        seen = []

        def highlighted():
            x, y, look, line = self.day_cell("calendar")
            seen.append(line)
            return look == "highlighted" and (x, y)
        try:
            x, y = deadline_poll(60, highlighted, "today's day never looks highlighted in the calendar")
        except Fail as e:
            raise Fail("%s: %s" % (e, seen[-3:]))
        say("ok: today (%s) highlighted in the calendar: %s" % (self.today, seen[-1]))
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=10)

        def selected():
            _, _, look, line = self.day_cell("calendar-picked")
            seen.append(line)
            return look == "selected"
        try:
            deadline_poll(60, selected, "the clicked day does not look selected")
        except Fail as e:
            raise Fail("%s: %s" % (e, seen[-3:]))
        go = self.control(BUTTON, "Go To Time")
        # The day's reply (after the calendar's 0.5 s debounce) opens the time fields.
        deadline_poll(60, lambda: enabled(go) and all(enabled(self.control(TEXT, n))
                                                      for n in ("Hour", "Minute", "Second")),
                      "after the day was picked, Go To Time and the time fields stay disabled")
        say("ok: the day clicked is selected; Go To Time and the time fields are enabled")

    def go_to_time(self):
        for name, value in (("Hour", HOUR), ("Minute", MINUTE), ("Second", SECOND)):
            f = self.control(TEXT, name)
            if not Atspi.EditableText.set_text_contents(f, str(value)):
                raise Fail("the %s field refused its new text" % name)
            deadline_poll(60, lambda: safe(lambda: Atspi.Text.get_text(f, 0, -1)) == str(value),
                          "the %s field does not read %d" % (name, value))
        press(self.control(BUTTON, "Go To Time"), "Go To Time")
        say("ok: %02d:%02d:%02d typed, Go To Time pressed" % (HOUR, MINUTE, SECOND))

    # --- what the window shows ---

    def clock(self):
        return clock_of(status_text(self.status))

    def speed_text(self):
        return status_text(self.speed)

    def press(self, name, speed):
        press(self.control(BUTTON, name), name)
        deadline_poll(60, lambda: self.speed_text() == speed,
                      "after %s the speed reads %r, not %r" % (name, self.speed_text(), speed))

    def stamps(self, name):
        """The recording second (since midnight) of every tile, checked to be
        its own channel on the picked day; None when some tile shows no
        readable recorded picture."""
        out = self.screen.run("tiles", self.screen.shot(name), *self.tiles)
        seconds = []
        for i, line in enumerate(out.splitlines()):
            m = re.match(r"tile (\d+) channel (\d+) second (\d+) day (\d+)", line)
            if not m:
                return None, out
            ch, sod, day = int(m.group(2)), int(m.group(3)), int(m.group(4))
            if ch != i or day != self.today.day:
                raise Fail("tile %d shows channel %d of day %d, not channel %d of day %d" %
                           (i + 1, ch + 1, day, i + 1, self.today.day))
            seconds.append(sod)
        return (seconds if len(seconds) == len(TILES) else None), out

    def tiles_within(self, name, lo, hi, what):
        """Polls until every tile shows its channel at a second in [lo, hi];
        a bound may be a function of the real time gone by (the recording
        moves on however long a look at the screen takes)."""
        last = [""]
        bound = [0, 0]

        def probe():
            bound[:] = [lo() if callable(lo) else lo, hi() if callable(hi) else hi]
            s, out = self.stamps(name)
            last[0] = out
            return s is not None and all(bound[0] <= v <= bound[1] for v in s) and s
        try:
            return deadline_poll(60, probe, what)
        except Fail as e:
            raise Fail("%s (wanted seconds %s to %s)\n%s" % (e, hms(bound[0]), hms(bound[1]), last[0]))

    def clock_moves(self, by, what):
        """Waits until the status clock has moved `by` recording seconds
        (negative: back) from its first reading: (first, last, real time of
        the first reading)."""
        c1 = deadline_poll(60, self.clock, "the status shows no clock")
        t1 = time.monotonic()

        def moved():
            c = self.clock()
            return c is not None and (c - c1 >= by if by > 0 else c1 - c >= -by) and c
        return c1, deadline_poll(60, moved, what), t1

    def clock_pair(self, seconds):
        """Two clock readings `seconds` apart: (first, second, real time between)."""
        c1 = deadline_poll(60, self.clock, "the status shows no clock")
        t1 = time.monotonic()
        time.sleep(seconds)
        c2 = deadline_poll(60, self.clock, "the status shows no clock")
        return c1, c2, time.monotonic() - t1


def hms(sod):
    return "%02d:%02d:%02d" % (sod // 3600, sod // 60 % 60, sod % 60)


def play(s):
    started = time.monotonic()
    s.go_to_time()
    deadline_poll(60, lambda: s.speed_text() == "Play (X1)", "after Go To Time the speed reads %r" % s.speed_text())
    target = s.midnight + START

    # The clock comes from the recorder's reports of the recording time.
    def clock_near():
        c = s.clock()
        return c is not None and target <= c <= target + int(time.monotonic() - started) + SLACK and c
    deadline_poll(60, clock_near, "the status clock does not show the time gone to (reads %r)" %
                      status_text(s.status))
    say("ok: status clock %s after Go To Time %s" % (status_text(s.status), hms(START)))
    # At 1x the recording is never ahead of the real time since Go To Time.
    def ahead():
        return START + int(time.monotonic() - started) + SLACK
    sec = s.tiles_within("play", START, ahead,
                         "the tiles do not all show their channel's recording of the time gone to")
    say("ok: every tile shows its own channel at %s..%s" % (hms(min(sec)), hms(max(sec))))
    moved = s.tiles_within("play-on", max(sec) + 1, ahead, "the tiles do not play on from the time gone to")
    say("ok: every tile played on to %s..%s" % (hms(min(moved)), hms(max(moved))))
    c1, c2, _ = s.clock_moves(2, "at 1x the status clock stands still")
    say("ok: at 1x the clock went on from %d to %d" % (c1, c2))
    return max(moved)


def fast_forward(s, before_sec):
    for speed in ("FF X1", "FF X2", "FF X4", "FF X8"):
        s.press("Fast Forward", speed)
    say("ok: Fast Forward pressed four times: %r" % s.speed_text())
    c1, c2, t1 = s.clock_moves(16, "at FF X8 the clock does not run forward")
    say("ok: at FF X8 the clock went on from %d to %d" % (c1, c2))
    # 8 recording seconds a second at most since the first reading.
    lo = c2 - s.midnight - SLACK
    sec = s.tiles_within("ff", max(lo, before_sec), lambda: c1 - s.midnight + 8 * (int(time.monotonic() - t1) + SLACK),
                         "the tiles do not follow fast forward")
    say("ok: every tile fast forwarded to %s..%s" % (hms(min(sec)), hms(max(sec))))


def reverse(s):
    for speed in ("REW X1", "REW X2", "REW X4"):
        s.press("Reverse", speed)
    say("ok: Reverse pressed three times: %r" % s.speed_text())
    c1, c2, t1 = s.clock_moves(-4, "at REW X4 the clock does not go back")
    say("ok: at REW X4 the clock went back from %d to %d" % (c1, c2))
    # 4 recording seconds a second at most since the first reading.
    now = c2 - s.midnight

    def behind():
        return c1 - s.midnight - 4 * (int(time.monotonic() - t1) + SLACK)
    sec = s.tiles_within("rew", behind, now + 4 * SLACK, "the tiles do not follow reverse")
    back = s.tiles_within("rew-on", behind, min(sec) - 1, "the tiles do not go on back")
    say("ok: every tile went back to %s..%s, then to %s..%s" %
        (hms(min(sec)), hms(max(sec)), hms(min(back)), hms(max(back))))


def pause(s):
    s.press("Play", "Paused")
    say("ok: Play pressed: %r" % s.speed_text())

    # The clock and the pictures stop: two readings 1.5 s apart agree.
    def held():
        c1, c2, _ = s.clock_pair(1.5)
        return c1 == c2 and c1
    c = deadline_poll(60, held, "while paused the status clock does not hold")
    before, _ = s.stamps("paused-1")
    time.sleep(1.5)
    after, out = s.stamps("paused-2")
    if before is None or before != after:
        raise Fail("while paused the tiles change:\n%s" % out)
    if s.clock() != c:
        raise Fail("while paused the status clock moved on")
    say("ok: paused: the clock holds at %s, every tile holds its picture" % status_text(s.status))
    s.press("Play", "Play (X1)")
    # Playback resumes once the recorder streams again: wait for it, then the
    # clock must run on from where it held, not jump elsewhere.
    def resumed():
        c1, c2, _ = s.clock_pair(1.5)
        return (c1, c2) if c2 > c1 else None
    c1, c2 = deadline_poll(60, resumed, "after Play again the clock does not go on")
    # The recorder pauses where its reverse play is when the command reaches
    # it, which on a busy machine is a few recorded seconds below the clock
    # shown (X4: 4 s for each second the command takes); a jump elsewhere
    # (the time gone to, the start) is tens of seconds off.
    if c1 < c - 8:
        raise Fail("after Play again the clock does not go on from the pause (%d, %d, %d)" % (c, c1, c2))
    say("ok: Play again: the clock goes on from %s" % status_text(s.status))


def main():
    if len(sys.argv) != 5:
        print("usage: search_playback.py VIEWER-PID PORT PLAYBACK-CHECK OUT-DIR", file=sys.stderr)
        return 2
    pid, port, check, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    today = datetime.datetime.now(datetime.timezone.utc).date()

    def steps():
        app = deadline_poll(60, lambda: find_app(pid), "the viewer (pid %d) is not on the AT-SPI registry" % pid)
        s = Search(app, Screen(check, out), today)
        s.open()
        s.connect(port)
        s.pick_today()
        fast_forward(s, play(s))
        reverse(s)
        pause(s)
    return run_checks(steps)


if __name__ == "__main__":
    sys.exit(main())
