"""The agent's X11 side against real applications on a private desktop: the window list, window
capture and background input (bg_click, bg_type, bg_keys) on the GTK widget factory, a zenity
dialog and an xterm, with independent observers confirming each effect: xwininfo and xprop for
geometry, titles and the keymap, libX11 itself for the pointer and input focus, pyatspi for widget
states and texts, and the PNG's own pixels.

    /usr/bin/python3 tests/e2e/test_x11.py path/to/kavio-agent [unittest options]
"""

import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import png

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = None
DESK = None
FACTORY = None
ZENITY = None
XTERM = None
XTERM_LOG = None
X = None

WINDOW_LINE = re.compile(
    r'^\[(?P<i>\d+)\] "(?P<title>.*)" @(?P<x>-?\d+),(?P<y>-?\d+) (?P<w>\d+)x(?P<h>\d+)'
    r"(?P<hidden> \(hidden\))?$"
)
CAPTURED = re.compile(
    r'^Captured (?P<name>.*) window "(?P<title>.*)" at (?P<x>-?\d+),(?P<y>-?\d+) '
    r"(?P<w>\d+)x(?P<h>\d+) points; image is (?P<pw>\d+)x(?P<ph>\d+) px \((?P<scale>[\d.]+)x\)\. "
    r"For bg_click, use points relative to the window's top-left\.$"
)

# The xterm runs this: every byte the terminal sends goes, raw, into the log file.
RECORDER = r"""
import os, sys, tty
out = open(sys.argv[1], "ab", buffering=0)
tty.setraw(0)
while True:
    data = os.read(0, 1024)
    if not data:
        break
    out.write(data)
"""


class Xlib:
    """A libX11 connection of the observer's own, for what no command-line tool reports."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        x.XIconifyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        x.XWithdrawWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                         ctypes.c_ulong]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display %s" % display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def pointer(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.x.XQueryPointer(
            self.dpy, self.root, *(ctypes.byref(v) for v in (root, child, rx, ry, wx, wy, mask))
        )
        return rx.value, ry.value

    def focus(self):
        win, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x.XGetInputFocus(self.dpy, ctypes.byref(win), ctypes.byref(revert))
        return win.value

    def iconify(self, win):
        self.x.XIconifyWindow(self.dpy, win, 0)
        self.x.XSync(self.dpy, 0)

    def withdraw(self, win):
        self.x.XWithdrawWindow(self.dpy, win, 0)
        self.x.XSync(self.dpy, 0)

    def map(self, win):
        self.x.XMapWindow(self.dpy, win)
        self.x.XSync(self.dpy, 0)

    def own_selection(self, name):
        """Takes the selection for a window of the observer's own; returns that window."""
        win = self.x.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        selection = self.x.XInternAtom(self.dpy, name.encode(), 0)
        self.x.XSetSelectionOwner(self.dpy, selection, win, 0)
        self.x.XSync(self.dpy, 0)
        assert self.x.XGetSelectionOwner(self.dpy, selection) == win
        return win

    def destroy(self, win):
        self.x.XDestroyWindow(self.dpy, win)
        self.x.XSync(self.dpy, 0)

    def probe_window(self):
        """A small top-level window of the observer's own, mapped: the window manager manages it
        once it has handled everything that came before."""
        win = self.x.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 40, 40, 0, 0, 0)
        self.map(win)
        return win

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def tool(*argv):
    return subprocess.run(argv, env=DESK.env, capture_output=True, text=True, check=True).stdout


def prop(win, name):
    """The value part of one xprop line (win None: the root window), or None when unset."""
    out = tool("xprop", *(["-id", str(win)] if win is not None else ["-root"]), name)
    m = re.match(r"^\S+\(\S+\)\s*[=:]\s*(.*)$", out.strip(), re.S)
    return m.group(1) if m else None


def active_window():
    return int(prop(None, "_NET_ACTIVE_WINDOW").split()[-1], 16)


def clients():
    return [int(w, 16) for w in prop(None, "_NET_CLIENT_LIST").replace("window id #", "").split(",")]


def client_of(pid):
    """The managed client window of a process (every application here has exactly one)."""
    for w in clients():
        if prop(w, "_NET_WM_PID") == str(pid):
            return w
    raise LookupError("no client window of pid %d" % pid)


def title_of(win):
    name = prop(win, "_NET_WM_NAME") or prop(win, "WM_NAME")
    return name[1:-1] if name else ""


def frame_rect(win):
    """The window's frame rectangle as the server and the window manager report it: the client's
    absolute position and size widened by _NET_FRAME_EXTENTS."""
    info = tool("xwininfo", "-id", str(win))
    num = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    extents = prop(win, "_NET_FRAME_EXTENTS") or "0, 0, 0, 0"  # none without a window manager
    left, right, top, bottom = (int(v) for v in extents.split(","))
    border = num("Border width")
    return (
        num("Absolute upper-left X") - left,
        num("Absolute upper-left Y") - top,
        num("Width") + 2 * border + left + right,
        num("Height") + 2 * border + top + bottom,
    )


def crop(path, x, y, w, h_):
    """Rows of RGBA bytes of one rectangle of a PNG file."""
    with open(path, "rb") as f:
        _, _, rows, _ = png.Reader(file=f).asRGBA8()
        rows = list(rows)[y:y + h_]
    return [bytes(r[x * 4:(x + w) * 4]) for r in rows]


def keymap():
    return tool("xmodmap", "-pke")


def window_manager_caught_up(timeout=300.0):
    """Waits until openbox manages a new window. Every keymap change makes it re-grab all its key
    bindings, so after the typing tests a loaded machine may keep it busy for minutes; a class that
    starts windows waits here first instead of guessing how long that takes. Returns the wait."""
    start = time.monotonic()
    probe = X.probe_window()
    try:
        h.wait_until(lambda: probe in clients(), timeout=timeout, interval=0.25,
                     what="the window manager to manage a new window")
    finally:
        X.destroy(probe)
    waited = time.monotonic() - start
    if waited > 5.0:
        print("(openbox took %.0f s to manage a new window)" % waited, file=sys.stderr)
    return waited


def agent(command, params=None, **kw):
    return DESK.agent(AGENT, command, params, **kw)


def window_lines(app):
    run = agent("windows", {"app": app})
    assert run.ok, run
    return [WINDOW_LINE.match(line).groupdict() for line in run.output.split("\n")]


def setUpModule():
    global DESK, FACTORY, ZENITY, XTERM, XTERM_LOG, X
    DESK = h.Desktop()
    try:
        DESK.start()
        X = Xlib(DESK.env["DISPLAY"])
        FACTORY = DESK.launch(["gtk3-widget-factory"], ready=h.has_window)
        ZENITY = DESK.launch(["zenity", "--info", "--title=Hide me", "--text=hidden soon"],
                             ready=h.has_window)
        fd, XTERM_LOG = tempfile.mkstemp(prefix="kavio-xterm-")
        os.close(fd)
        script = os.path.join(DESK.state, "recorder.py")
        with open(script, "w") as f:
            f.write(RECORDER)
        # Started last, so that it is the active window and the others are in the background.
        XTERM = launch_xterm(script)
        h.wait_until(lambda: active_window() == client_of(XTERM.pid), what="xterm active")
    except BaseException:
        teardown()
        raise


def launch_xterm(script):
    """xterm has no accessibility bridge, so it is started and awaited by its X window alone."""
    proc = subprocess.Popen(
        ["xterm", "-xrm", "XTerm*allowSendEvents: true", "-T", "recorder", "-e",
         "/usr/bin/python3", script, XTERM_LOG],
        env=dict(DESK.env, LANG="C.UTF-8", LC_ALL="C.UTF-8"),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    app = h.App(DESK, proc, ["xterm"])
    DESK.apps.append(app)  # so that the desktop stops it by its pid
    h.wait_until(lambda: client_of(proc.pid), what="the xterm window")
    return app


def teardown():
    if X:
        X.close()
    if DESK:
        DESK.stop()
    if XTERM_LOG and os.path.exists(XTERM_LOG):
        os.unlink(XTERM_LOG)


def tearDownModule():
    teardown()


class WindowList(unittest.TestCase):
    def test_lines_agree_with_the_servers_geometry_and_titles(self):
        for app, proc in (("gtk3-widget-factory", FACTORY), ("xterm", XTERM)):
            with self.subTest(app=app):
                lines = window_lines(app)
                self.assertEqual(len(lines), 1, lines)
                win = client_of(proc.pid)
                got = lines[0]
                self.assertEqual(got["title"], title_of(win))
                self.assertEqual(
                    (int(got["x"]), int(got["y"]), int(got["w"]), int(got["h"])), frame_rect(win)
                )
                self.assertIsNone(got["hidden"])
        # xterm is decorated by the window manager: its bounds include the title bar.
        xterm = client_of(XTERM.pid)
        self.assertGreater(frame_rect(xterm)[3], int(re.search(
            r"Height:\s+(\d+)", tool("xwininfo", "-id", str(xterm))).group(1)))


class DesktopNames(unittest.TestCase):
    def test_applications_answer_to_their_desktop_entries(self):
        # The widget factory's entry has its window class for id; xterm's (debian-xterm) only
        # claims the class, and is found once every entry has been read. Neither name is one the
        # programs give themselves: "commandline" is one of the xterm entry's keywords.
        for query, proc in (("Widget Factory", FACTORY), ("commandline", XTERM)):
            with self.subTest(query=query):
                lines = window_lines(query)
                self.assertEqual(len(lines), 1, lines)
                self.assertEqual(lines[0]["title"], title_of(client_of(proc.pid)))


class Capture(unittest.TestCase):
    def test_png_has_the_windows_size_real_pixels_and_a_matching_sentence(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "factory.png")
            run = agent("app_screenshot", {"app": "gtk3-widget-factory", "out": out})
            self.assertTrue(run.ok, run)
            m = CAPTURED.match(run.output)
            self.assertIsNotNone(m, run.output)
            x, y, w, h_ = frame_rect(client_of(FACTORY.pid))
            self.assertEqual((int(m["x"]), int(m["y"]), int(m["w"]), int(m["h"])), (x, y, w, h_))
            self.assertEqual((run.reply["width"], run.reply["height"]), (w, h_))
            self.assertEqual(m["title"], title_of(client_of(FACTORY.pid)))
            self.assertEqual(m["scale"], "1.0")
            with open(out, "rb") as f:
                pw, ph, rows, _ = png.Reader(file=f).asRGBA8()
                colours = set()
                for row in rows:
                    colours.update(tuple(row[i:i + 4]) for i in range(0, len(row), 64))
            self.assertEqual((pw, ph), (w, h_))
            self.assertEqual((int(m["pw"]), int(m["ph"])), (pw, ph))
            self.assertGreater(len(colours), 20, "the image looks uniform")

    def test_covered_and_off_screen_parts_are_the_windows_own(self):
        # No compositing manager runs here: the capture gives the window a pixmap of its own.
        x, y, w, h_ = frame_rect(client_of(FACTORY.pid))
        with tempfile.TemporaryDirectory() as tmp:
            shots = {n: os.path.join(tmp, n + ".png") for n in ("open", "covered")}
            run = agent("app_screenshot", {"app": "gtk3-widget-factory", "out": shots["open"]})
            self.assertTrue(run.ok, run)
            # An application of its own name: the tests after this one look zenity up by name.
            window_manager_caught_up()
            cover = DESK.launch(["gtk3-demo"], ready=h.has_window)
            try:
                # The window manager maps it; after the typing tests it may still be digesting
                # their keymap changes (README: Background input).
                cover_win = h.wait_until(lambda: tool("xdotool", "search", "--onlyvisible",
                                                      "--pid", str(cover.pid)).split(),
                                         timeout=120.0, what="the covering window")[0]

                def covering():
                    tool("xdotool", "windowmove", cover_win, str(x), str(y))
                    tool("xdotool", "windowsize", cover_win, str(w), str(h_))
                    tool("xdotool", "windowraise", cover_win)
                    cx, cy, cw, ch = frame_rect(int(cover_win))
                    return cx <= x and cy <= y and cx + cw >= min(x + w, 1280) and \
                        cy + ch >= min(y + h_, 1024)

                h.wait_until(covering, interval=0.5, what="the factory covered")
                run = agent("app_screenshot", {"app": "gtk3-widget-factory",
                                               "out": shots["covered"]})
                self.assertTrue(run.ok, run)
            finally:
                cover.quit()
            with open(shots["open"], "rb") as f:
                open_rows = [bytes(r) for r in png.Reader(file=f).asRGBA8()[2]]
            with open(shots["covered"], "rb") as f:
                covered_rows = [bytes(r) for r in png.Reader(file=f).asRGBA8()[2]]
        self.assertEqual(len(open_rows), len(covered_rows))
        # The widget factory animates a spinner and a progress bar: nearly every pixel agrees.
        differing = sum(1 for a, b in zip(open_rows, covered_rows) for i in range(0, len(a), 4)
                        if a[i:i + 4] != b[i:i + 4])
        self.assertLess(differing, w * h_ // 50, "the covered capture shows something else")
        # A window reaching past the screen's right edge has its own pixels there too.
        if x + w > 1280:
            past = 1280 - x
            self.assertTrue(any(row[i + 3] for row in open_rows
                                for i in range(past * 4, len(row), 16)), "a blank band")


class HiddenWindows(unittest.TestCase):
    def test_a_minimised_window_is_listed_hidden_and_never_captured(self):
        window_manager_caught_up()  # it hides and shows the window
        win = client_of(ZENITY.pid)
        self.assertIsNone(window_lines("zenity")[0]["hidden"])
        X.iconify(win)
        try:
            h.wait_until(lambda: window_lines("zenity")[0]["hidden"], timeout=120.0,
                         what="the hidden marker")
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "z.png")
                run = agent("app_screenshot", {"app": "zenity", "out": out})
                self.assertFalse(run.ok, run)
                self.assertTrue(run.error.startswith("Window capture failed: "), run.error)
                self.assertFalse(os.path.exists(out))
        finally:
            X.map(win)
        h.wait_until(lambda: not window_lines("zenity")[0]["hidden"], timeout=120.0,
                     what="the window back")


class WithoutWindowManager(unittest.TestCase):
    """A bare X server beside the desktop: no frames, the root's children are the applications'
    own windows."""

    def setUp(self):
        self.procs = []
        self.addCleanup(self.stop)
        read, write = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp", "-screen", "0",
             "1024x768x24"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        self.assertTrue(display, "Xvfb gave no display number")
        # The desktop's session bus stays, so that nothing starts a bus of its own for this one.
        self.env = dict(DESK.env, DISPLAY=":" + display)
        self.procs.append(subprocess.Popen(
            ["xterm", "-geometry", "60x10+30+40", "-T", "bare", "-e", "sleep", "600"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Until it is mapped the window is a 1x1 stub at the origin.
        h.wait_until(lambda: "IsViewable" in subprocess.run(
            ["xwininfo", "-name", "bare"], env=self.env, capture_output=True, text=True).stdout,
            what="the bare xterm")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def run_agent(self, command, params):
        out = subprocess.run([AGENT, command, json.dumps(params)], env=self.env,
                             capture_output=True, text=True, timeout=60).stdout
        return json.loads(out)

    def test_a_title_that_is_not_utf8_is_shown_with_replacement_characters(self):
        # Window titles are whatever the client wrote; ill-formed bytes must not spoil a reply.
        wid = int(re.search(r"Window id: (0x[0-9a-f]+)", subprocess.run(
            ["xwininfo", "-name", "bare"], env=self.env, capture_output=True,
            text=True).stdout).group(1), 16)
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_char_p, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x.XOpenDisplay(self.env["DISPLAY"].encode())
        self.assertTrue(dpy)
        title = b"bad \xff\xfe title \xe2\x82"
        x.XChangeProperty(dpy, wid, x.XInternAtom(dpy, b"_NET_WM_NAME", 0),
                          x.XInternAtom(dpy, b"UTF8_STRING", 0), 8, 0, title, len(title))
        x.XSync(dpy, 0)
        x.XCloseDisplay(dpy)
        reply = self.run_agent("windows", {"app": "xterm"})
        self.assertEqual(reply.get("ok"), True, reply)
        self.assertIn('"bad \ufffd\ufffd title \ufffd"', reply["output"])

    def test_the_x_server_going_away_mid_command_still_gives_one_reply(self):
        # Characters outside the keymap are typed a few at a time on borrowed keycodes, which
        # takes seconds: the server is killed meanwhile.
        text = "".join(chr(0x4E00 + i) for i in range(400))
        proc = subprocess.Popen([AGENT, "bg_type", json.dumps({"app": "xterm", "text": text})],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "bg_type ended before the server was killed")
        self.procs[0].kill()
        self.procs[0].wait()
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err, b"")
        self.assertEqual(out.decode().count("\n"), 1, out)
        self.assertEqual(json.loads(out), {
            "ok": False, "error": "The connection to the X display was lost."})

    def test_windows_and_capture_use_the_clients_own_geometry(self):
        info = subprocess.run(["xwininfo", "-name", "bare"], env=self.env, capture_output=True,
                              text=True).stdout
        num = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
        border = num("Border width")
        want = (num("Absolute upper-left X"), num("Absolute upper-left Y"),
                num("Width") + 2 * border, num("Height") + 2 * border)
        self.assertEqual(want[:2], (30, 40))
        reply = self.run_agent("windows", {"app": "xterm"})
        m = WINDOW_LINE.match(reply.get("output", ""))
        self.assertIsNotNone(m, reply)
        self.assertEqual(m["title"], "bare")
        self.assertEqual((int(m["x"]), int(m["y"]), int(m["w"]), int(m["h"])), want)
        self.assertIsNone(m["hidden"])
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "bare.png")
            reply = self.run_agent("app_screenshot", {"app": "xterm", "out": out})
            self.assertTrue(reply.get("ok"), reply)
            with open(out, "rb") as f:
                pw, ph, _, _ = png.Reader(file=f).read()
            self.assertEqual((pw, ph), want[2:])


class BackgroundInput(unittest.TestCase):
    """Every command here runs with the xterm active and the pointer elsewhere; each must leave
    both exactly as they were."""

    def background(self, command, params):
        before = (X.pointer(), active_window(), X.focus())
        self.assertNotEqual(before[1], client_of(FACTORY.pid), "the factory must be in the back")
        run = agent(command, params)
        self.assertTrue(run.ok, run)
        time.sleep(0.1)
        self.assertEqual((X.pointer(), active_window(), X.focus()), before, command)
        return run

    def factory_point(self, acc):
        """The centre of an element in points from the factory window's top-left."""
        ex, ey, ew, eh = h.extents(acc)
        wx, wy, _, _ = frame_rect(client_of(FACTORY.pid))
        return ex + ew // 2 - wx, ey + eh // 2 - wy

    def entry(self):
        """The first editable, sensitive one-line entry of the factory."""
        return h.find(FACTORY.acc, role="text", pred=lambda a: {
            "editable", "sensitive", "single line"} <= h.states(a))

    def click_entry(self):
        entry = self.entry()
        x, y = self.factory_point(entry)
        self.background("bg_click", {"app": "gtk3-widget-factory", "x": x, "y": y})
        h.wait_until(lambda: "focused" in h.states(entry) or h.text(entry) is not None,
                     what="entry focus")
        return entry

    def test_click_toggles_a_check_box_and_the_capture_shows_it(self):
        # An indeterminate box toggles its state but looks the same, so take a plain one.
        box = h.find(FACTORY.acc, role="check box", pred=lambda a: {
            "sensitive", "showing"} <= h.states(a) and "indeterminate" not in h.states(a))
        was = "checked" in h.states(box)
        x, y = self.factory_point(box)
        ex, ey, ew, eh = h.extents(box)
        wx, wy, _, _ = frame_rect(client_of(FACTORY.pid))
        with tempfile.TemporaryDirectory() as tmp:
            shots = [os.path.join(tmp, n) for n in ("before.png", "after.png")]
            agent("app_screenshot", {"app": "gtk3-widget-factory", "out": shots[0]})
            self.background("bg_click", {"app": "gtk3-widget-factory", "x": x, "y": y})
            h.wait_until(lambda: ("checked" in h.states(box)) != was, what="the toggle")
            before = crop(shots[0], ex - wx, ey - wy, ew, eh)

            def repainted():  # the state changes before the box is drawn again
                agent("app_screenshot", {"app": "gtk3-widget-factory", "out": shots[1]})
                return crop(shots[1], ex - wx, ey - wy, ew, eh) != before

            h.wait_until(repainted, what="the check box drawn anew in the capture")
        self.background("bg_click", {"app": "gtk3-widget-factory", "x": x, "y": y})
        h.wait_until(lambda: ("checked" in h.states(box)) == was, what="the toggle back")

    def test_double_click_selects_a_word_and_single_click_does_not(self):
        entry = self.click_entry()
        self.background("bg_keys", {"app": "gtk3-widget-factory", "keys": "cmd+a"})
        self.background("bg_type", {"app": "gtk3-widget-factory", "text": "alpha beta"})
        h.wait_until(lambda: h.text(entry) == "alpha beta", what="the text")
        ex, ey, _, eh = h.extents(entry)
        wx, wy, _, _ = frame_rect(client_of(FACTORY.pid))
        # On "alpha": the entry's left padding is under 12 points.
        x, y = ex - wx + 20, ey - wy + eh // 2
        time.sleep(0.6)  # so that the earlier click does not pair with these
        self.background("bg_click", {"app": "gtk3-widget-factory", "x": x, "y": y})
        time.sleep(0.3)
        self.assertEqual(entry.queryText().getNSelections(), 0)
        time.sleep(0.6)
        self.background("bg_click", {"app": "gtk3-widget-factory", "x": x, "y": y, "double": True})
        h.wait_until(lambda: entry.queryText().getNSelections() == 1, what="a selection")
        self.assertEqual(entry.queryText().getSelection(0), (0, 5))

    def test_typing_and_key_combinations_edit_an_entry(self):
        entry = self.click_entry()
        app = "gtk3-widget-factory"
        steps = [
            ("keys", "cmd+a", None),
            ("type", "Plain ASCII, 123!", None),
            ("keys", "ctrl+a", None),
            ("keys", "backspace", ""),
            ("type", "Grüße, café", "Grüße, café"),
            ("type", " мир κόσμος 世界", "Grüße, café мир κόσμος 世界"),
            ("type", " 😀👍🏽", "Grüße, café мир κόσμος 世界 😀👍🏽"),
            # One backspace takes the whole emoji with its skin-tone modifier.
            ("keys", "backspace", "Grüße, café мир κόσμος 世界 😀"),
            ("keys", "cmd+a", None),
            ("type", "Ā ā Ж ж", "Ā ā Ж ж"),
        ]
        for kind, value, want in steps:
            with self.subTest(kind=kind, value=value):
                if kind == "type":
                    self.background("bg_type", {"app": app, "text": value})
                else:
                    self.background("bg_keys", {"app": app, "keys": value})
                if want is not None:
                    h.wait_until(lambda: h.text(entry) == want,
                                 what="text %r (have %r)" % (want, h.text(entry)))

    def test_keymap_is_restored_after_typing_and_after_an_interrupted_run(self):
        self.click_entry()
        before = keymap()
        foreign = "ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮİĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŹŻŽ"
        self.background("bg_type", {"app": "gtk3-widget-factory", "text": foreign[:20]})
        self.assertEqual(keymap(), before)
        # Termination at any moment must not leave a borrowed keycode behind. xterm does not
        # answer pings, so its keycodes stay borrowed for most of a run: the signal is all but
        # sure to land while they are.
        text = (foreign * 2)[:64]
        for delay in (0.6, 0.9, 1.2):
            with self.subTest(delay=delay):
                proc = subprocess.Popen(
                    [AGENT, "bg_type", json.dumps({"app": "xterm", "text": text})],
                    env=DESK.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    time.sleep(delay)
                    proc.send_signal(signal.SIGTERM)
                    out, _ = proc.communicate(timeout=10)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                # Cut short, it still answers with its one line, and says so.
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(out.count(b"\n"), 1, out)
                self.assertEqual(json.loads(out), {
                    "ok": False, "error": "The run was stopped by signal 15 before it finished; "
                                          "part of what it was doing may have taken effect."})
                self.assertEqual(keymap(), before)
        # Killed outright, a run cannot give its keycodes back: the next run does.
        proc = subprocess.Popen([AGENT, "bg_type", json.dumps({"app": "xterm", "text": text})],
                                env=DESK.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            h.wait_until(lambda: keymap() != before, what="keycodes borrowed")
        finally:
            proc.kill()
            proc.wait()
        self.assertNotEqual(keymap(), before)
        agent("bg_type", {"app": "xterm", "text": "a"})
        self.assertEqual(keymap(), before)

    def test_runs_at_once_each_type_their_whole_text_once(self):
        # Both texts need keycodes the keymap lacks; two runs borrowing the same spare keycodes
        # at once would type each other's characters.
        entry = self.click_entry()
        app = "gtk3-widget-factory"
        texts = ("ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦ", "ЖЗИЙКЛМНОПРСТУФХЦЧШЩ")
        # Three pairs: each keymap change costs the window manager a re-read of its key bindings,
        # and ten pairs keep openbox busy for half a minute, which the later tests would feel.
        for n in range(3):
            with self.subTest(pair=n):
                self.background("bg_keys", {"app": app, "keys": "cmd+a"})
                self.background("bg_keys", {"app": app, "keys": "backspace"})
                h.wait_until(lambda: h.text(entry) == "", what="the entry emptied")
                runs = [subprocess.Popen(
                    [AGENT, "bg_type", json.dumps({"app": app, "text": t})], env=DESK.env,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for t in texts]
                replies = [json.loads(p.communicate(timeout=60)[0]) for p in runs]
                self.assertTrue(all(r["ok"] for r in replies), replies)
                h.wait_until(lambda: h.text(entry) in (texts[0] + texts[1], texts[1] + texts[0]),
                             what="both texts, whole (have %r)" % h.text(entry))

    def test_a_run_that_keeps_the_keyboard_map_makes_the_next_wait_and_give_up(self):
        # Another run's hold lives on the X server: here the observer keeps it.
        entry = self.click_entry()
        before = h.text(entry)
        holder = X.own_selection("_KAVIO_KEYBOARD_MAP")
        try:
            run = agent("bg_type", {"app": "gtk3-widget-factory", "text": "Ā"})
        finally:
            X.destroy(holder)  # which gives the selection up
        self.assertFalse(run.ok, run)
        self.assertEqual(run.error, "Another background typing run is using the keyboard; nothing "
                         "was typed into Widget Factory. Try again.")
        self.assertGreater(run.wall, 9.5)
        self.assertLess(run.wall, 30.0)  # gives up: the margin is for a loaded machine
        time.sleep(0.3)
        self.assertEqual(h.text(entry), before)

    def test_a_stopped_application_costs_a_bounded_wait_and_a_failure(self):
        entry = self.click_entry()
        app = "gtk3-widget-factory"
        self.background("bg_keys", {"app": app, "keys": "cmd+a"})
        FACTORY.stop_signal()
        try:
            run = agent("bg_type", {"app": app, "text": "ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦ" * 4})
        finally:
            FACTORY.cont_signal()
        self.assertFalse(run.ok, run)
        self.assertEqual(run.error, "Widget Factory did not confirm in time that it read the typed "
                         "keys: the first 0 of 80 characters were typed, the rest may be missing.")
        self.assertLess(run.wall, 15.0)  # bounded: the margin is for a loaded machine
        # Running again, it takes text as before.
        self.background("bg_keys", {"app": app, "keys": "cmd+a"})
        self.background("bg_type", {"app": app, "text": "Back: ĀĂ"})
        h.wait_until(lambda: h.text(entry) == "Back: ĀĂ", what="the text (have %r)" % h.text(entry))

    def test_xterm_with_send_events_allowed_receives_text_and_keys(self):
        app = {"app": "xterm"}
        open(XTERM_LOG, "wb").close()
        with open(XTERM_LOG, "rb") as log:
            run = agent("bg_type", dict(app, text="echo é ж 😀\n"))
            self.assertTrue(run.ok, run)
            run = agent("bg_keys", dict(app, keys="cmd+z"))
            self.assertTrue(run.ok, run)
            want = "echo é ж 😀\r\x1a".encode()
            h.wait_until(lambda: log.seek(0) == 0 and log.read() == want, what="the bytes")


class Unreadable(unittest.TestCase):
    """Programs that show nothing to accessibility tools: an xterm that drops what other clients
    send (no allowSendEvents), and a Tk window. Every element command gives them one failure that
    names what they are, and typing that most likely went nowhere is never a success."""

    @classmethod
    def setUpClass(cls):
        fd, cls.log = tempfile.mkstemp(prefix="kavio-plain-xterm-")
        os.close(fd)
        script = os.path.join(DESK.state, "recorder.py")
        def launch(argv, env, title):
            # What the program prints is kept: a window that never comes says why, if it can.
            err = os.path.join(DESK.state, "%s.stderr" % title.replace(" ", "-"))
            with open(err, "wb") as f:
                proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=f)
            app = h.App(DESK, proc, argv[:1])
            app.stderr_path = err
            DESK.apps.append(app)
            return app
        window_manager_caught_up()
        cls.xterm = launch(["xterm", "-T", "plain", "-e", "/usr/bin/python3", script, cls.log],
                           dict(DESK.env, LANG="C.UTF-8", LC_ALL="C.UTF-8"), "plain")
        cls.tk = launch(["wish", os.path.join(HERE, "apps", "tk_form.tcl")], DESK.env,
                        "Kavio Tk Form")
        # Each window is known by its title (Tk sets no _NET_WM_PID), and waited for as long as a
        # busy machine needs; a program that ended meanwhile is named with its status. A window
        # that never comes is reported with what the window manager listed and what the program
        # printed.
        for app, title in ((cls.xterm, "plain"), (cls.tk, "Kavio Tk Form")):
            seen = []
            def shown(app=app, title=title, seen=seen):
                if app.proc.poll() is not None:
                    raise AssertionError("%s ended with %s" % (app.argv[0], app.proc.returncode))
                seen[:] = [title_of(w) for w in clients()]
                return title in seen
            try:
                h.wait_until(shown, timeout=60.0, what="the %s window" % app.argv[0])
            except TimeoutError as e:
                raise AssertionError("%s; the window manager listed %r; %s printed %r" % (
                    e, seen, app.argv[0], app.stderr())) from None

    @classmethod
    def tearDownClass(cls):
        for app in (cls.xterm, cls.tk):
            app.quit()
        os.unlink(cls.log)

    def test_every_element_command_gives_one_failure_naming_the_program(self):
        for app, says in ((self.xterm, "XTerm shows nothing to accessibility tools"),
                          (self.tk, "It is a Tk application")):
            name = str(app.pid)
            replies = [agent("ui_inspect", {"app": name}),
                       agent("ui_find", {"app": name, "label": "Go"}),
                       agent("ui_act", {"app": name, "id": "w0.0"}),
                       agent("ui_act", {"app": name, "label": "Go"})]
            with self.subTest(app=app.argv[0]):
                for r in replies:
                    self.assertFalse(r.ok, r)
                    self.assertEqual(r.error, replies[0].error)
                self.assertIn(" has no windows Kavio can read.", replies[0].error)
                self.assertIn(says, replies[0].error)

    def test_typing_into_an_xterm_that_drops_it_is_a_failure(self):
        for command, params in (("bg_type", {"text": "echo lost\n"}), ("bg_keys", {"keys": "x"})):
            r = agent(command, dict(params, app=str(self.xterm.pid)))
            self.assertFalse(r.ok, r)
            self.assertIn("most likely did not arrive", r.error)
            self.assertIn("allowSendEvents", r.error)
        # What the recorder got, after a while that is plenty for what was sent to arrive: nothing.
        time.sleep(1.5)
        with open(self.log, "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_names_users_type(self):
        # A script by its interpreter's name; a program by its desktop entry's keywords, every
        # program that fits offered by pid (the recording xterm and this one).
        r = agent("windows", {"app": "wish"})
        self.assertTrue(r.ok, r)
        self.assertIn("Kavio Tk Form", r.output)
        r = agent("windows", {"app": "shell"})
        self.assertFalse(r.ok, r)
        for pid in (XTERM.pid, self.xterm.pid):
            self.assertIn("(pid %d," % pid, r.error)
        self.assertTrue(r.error.endswith("Pass the pid of the one you mean as app."), r)


def load_tests(loader, tests, pattern):
    return h.shuffled(loader, (WindowList, DesktopNames, Capture, HiddenWindows,
                               WithoutWindowManager, BackgroundInput, Unreadable))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
