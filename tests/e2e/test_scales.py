"""Places on scaled screens and on several monitors: GTK 3, GTK 4 (each also with its own title
bar), Qt 5 and, under X11, Chromium windows, each holding one solid red button
(apps/scaled_button.py and .html), on a private desktop set up as SETUP names:

    x11-gdk-scale    X11, GDK_SCALE=2 for GTK, QT_SCALE_FACTOR=1.5 for Qt, Chromium at 1.5
    x11-xft-dpi      X11 with Xft.dpi 192 (Qt asked to follow the screen's dots per inch)
    x11-dpi-100      an Xvfb screen of 100 dots per inch (Qt likewise)
    x11-monitors     one X screen of two RandR monitors, every window on the second
    sway             headless sway, an output at scale 2 and one at 1.5 left of it (x < 0)
    kwin             headless KWin, an output at scale 2 and one at 1.5 left of it
    kwin-1.5         headless KWin, one output at scale 1.5
    gnome            headless GNOME Shell, its monitor at 2, laid out in pixels (mutter's default)
    gnome-logical    headless GNOME Shell, its monitor at 1.5 (as mutter has it, 1.5023), laid out
                     in logical points
(on KWin also a GTK 3 window through XWayland: at a scale of its own on `kwin`, whose X server
then has twice KWin's points, and scaled by KWin on `kwin-1.5`)

In each, for each window: the capture's stated scale is the set-up's (1.0 under X11, where every
place is in the X server's pixels; the outputs' on Wayland), the picture has the window's size at
that scale, the red button's pixels in it lie where the agent lists the button (within a point
times the scale; GTK 4.8 places a button's content, inside its pixels), the listed place is
pyatspi's times the toolkit's own scale where the test knows it, and a background click at the
listed centre presses the button (the count its label shows, read through pyatspi).

    /usr/bin/python3 tests/e2e/test_scales.py path/to/kavio-agent SETUP
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import png

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps")
AGENT = None
SETUP = None
DESK = None
QT_ON = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def plain(scale=None, **env):
    """Every kind of window, each with the environment given and its toolkit's scale where the
    test knows it (None: the toolkit's own choice)."""
    return {kind: (dict(env), scale) for kind in ("gtk3", "gtk3-csd", "gtk4", "gtk4-csd", "qt5")}


# Per set-up: the session, the screen's settings for desktop.sh, each window kind with its
# environment and the toolkit's own scale, and the places (window corners) each window is checked
# at, with the capture's scale there. Chromium's page is placed in pixels whatever its scale.
SETUPS = {
    "x11-gdk-scale": {
        "session": "x11", "screen": {},
        "apps": dict(plain(2, GDK_SCALE="2"), qt5=({"QT_SCALE_FACTOR": "1.5"}, 1.5),
                     chromium=(["--force-device-scale-factor=1.5"], 1)),
        "places": [(None, 1.0)],
    },
    "x11-xft-dpi": {
        "session": "x11", "screen": {}, "xft_dpi": 192,
        "apps": dict(plain(1), qt5=({}, 2), chromium=([], 1)),
        "places": [(None, 1.0)],
    },
    "x11-dpi-100": {
        "session": "x11", "screen": {"KAVIO_DPI": "100"},
        # Qt's scale unrounded, as KDE's applications may ask it: 100 / 96.
        "apps": dict(plain(1), qt5=({"QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough"}, 100 / 96),
                     chromium=([], 1)),
        "places": [(None, 1.0)],
    },
    "x11-monitors": {
        "session": "x11", "screen": {"KAVIO_SCREEN": "2560x1024"},
        "monitors": ["A 1280/338x1024/270+0+0 screen", "B 1280/169x1024/135+1280+0 none"],
        "apps": dict(plain(1), qt5=({}, None), chromium=([], 1)),
        "places": [((1400, 60), 1.0), ((1700, 400), 1.0)],
    },
    "sway": {
        "session": "sway", "screen": {"KAVIO_OUTPUTS": "2@0,0 1.5@-854,0"},
        "apps": plain(),
        # On the output at 2, on the one at 1.5 left of it, and across both (the greater scale).
        "places": [((20, 20), 2.0), ((-800, 60), 1.5), ((-100, 40), 2.0)],
    },
    "kwin": {
        # The output at 1.5 left of the first (KWin keeps every place at 0 or more). XWayland at
        # a scale of its own ("Apply scaling themselves"): its screen has twice KWin's size, and
        # its windows are pictured at 2 on either output.
        "session": "kwin",
        "screen": {"KAVIO_OUTPUTS": "2@1707,0 1.5@0,0", "KAVIO_XWAYLAND_SCALE": "2"},
        "apps": dict(plain(), **{"gtk3-x11": ({"GDK_BACKEND": "x11"}, 1 / 2)}),
        "xwayland": 2.0,
        "places": [((1800, 100), 2.0), ((100, 200), 1.5), ((1600, 300), 2.0)],
    },
    # GNOME Shell through the agent's extension, its one monitor of 2560x1600 pixels set to a
    # scale: laid out in its pixels (mutter's default), and in logical points.
    "gnome": {
        # XWayland's windows in the monitor's pixels, as the stage: a GTK 3 X11 window draws at 1
        # there, half a point a pixel, and is pictured at 2 in points.
        "session": "gnome", "screen": {"KAVIO_SCREEN": "2560x1600"}, "shell_scale": 2.0,
        "layout": "physical", "apps": dict(plain(), **{"gtk3-x11": ({"GDK_BACKEND": "x11"}, 1 / 2)}),
        "xwayland": 2.0,
        "places": [((100, 100), 2.0), ((500, 300), 2.0)],
    },
    "gnome-logical": {
        "session": "gnome", "screen": {"KAVIO_SCREEN": "2560x1600", "KAVIO_SHELL_LOGICAL": "1"},
        # mutter scales XWayland's windows itself here: X's pixels are its points.
        "shell_scale": 1.502347469329834, "layout": "logical",
        "apps": dict(plain(), **{"gtk3-x11": ({"GDK_BACKEND": "x11"}, 1)}), "xwayland": 1.0,
        # The applications draw at the next whole scale, which the shell shrinks on the screen: a
        # window's own pixels are at 2.
        "places": [((100, 100), 2.0)],
    },
    "kwin-1.5": {
        # XWayland's windows scaled by KWin, as it does by default: X's pixels are KWin's points.
        "session": "kwin", "screen": {"KAVIO_OUTPUTS": "1.5@0,0"},
        "apps": dict(plain(), **{"gtk3-x11": ({"GDK_BACKEND": "x11"}, 1)}),
        "xwayland": 1.0,
        "places": [((100, 100), 1.5)],
    },
}

APP = {}


def agent(command, params=None):
    return DESK.agent(AGENT, command, params, timeout=60)


def title(toolkit):
    return "Kavio Scale " + toolkit


def window_named(name):
    def ready(app_acc):
        return any(w is not None and w.name.startswith(name) and w.childCount > 0
                   for w in (app_acc.getChildAtIndex(i) for i in range(app_acc.childCount)))
    return ready


def run(argv):
    return subprocess.run(argv, env=DESK.env, check=True, capture_output=True, text=True).stdout


def listed_window(pid):
    r = agent("windows", {"app": str(pid)})
    assert r.ok, r
    return tuple(int(v) for v in re.match(r'\[0\] "[^"]*" @(-?\d+),(-?\d+) (\d+)x(\d+)',
                                          r.output).groups())


# ---- Moving a window to a place, as each desktop lets the test do ----

def x11_client(pid):
    ids = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Kavio Scale"])
    return ids.split()[0]


def move(toolkit, corner):
    pid = APP[toolkit].pid
    session = SETUPS[SETUP]["session"]
    if session == "x11":
        # Raised, so that the capture (the screen's pixels, without a compositor) is its own.
        run(["xdotool", "windowmove", x11_client(pid), str(corner[0]), str(corner[1])])
        run(["xdotool", "windowraise", x11_client(pid)])
        h.settled(lambda: listed_window(pid)[0] >= corner[0] - 20 and listed_window(pid),
                  what="the window moved")
    elif session == "sway":
        run(["swaymsg", "-s", DESK.env["SWAYSOCK"],
             # Focused: sway pictures only what nothing covers.
             "[pid=%d] floating enable, move absolute position %d %d, focus" % (pid, corner[0], corner[1])])
        h.settled(lambda: abs(listed_window(pid)[0] - corner[0]) < 40 and listed_window(pid),
                  what="the window moved")
    elif session == "gnome":
        # The shell's stage is in the monitor's pixels where it lays them out so.
        stage = SETUPS[SETUP]["shell_scale"] if SETUPS[SETUP]["layout"] == "physical" else 1

        at = [round(corner[0] * stage), round(corner[1] * stage)]

        def frame():
            return h.shell_run(DESK, """const f = global.get_window_actors()
                .map(a => a.get_meta_window()).find(w => w.get_pid() === %d).get_frame_rect();
                return [f.x, f.y];""" % pid)

        # Where the shell has its frame (an X11 window's frame on the X server holds mutter's
        # invisible borders as well).
        def moved():
            h.shell_run(DESK, """const w = global.get_window_actors().map(a => a.get_meta_window())
                .find(w => w.get_pid() === %d); w.move_frame(true, %d, %d); w.activate(0);"""
                        % (pid, at[0], at[1]))
            return h.wait_until(lambda: frame() == at, timeout=3, what="the window moved")
        h.wait_until(moved, timeout=30, what="the window moved")
    else:
        def moved():
            h.kwin_script(DESK, """workspace.clientList().forEach(function (w) {
                if (w.pid === %d) w.frameGeometry = {x: %d, y: %d, width: w.frameGeometry.width,
                                                     height: w.frameGeometry.height}; });
                out = true;""" % (pid, corner[0], corner[1]))
            return h.wait_until(lambda: listed_window(pid)[:2] == tuple(corner), timeout=3,
                                what="the window moved")
        h.wait_until(moved, timeout=30, what="the window moved")


def scale_gnome_monitor(scale, layout):
    """Sets the shell's one monitor to `scale` through its display settings service, as GNOME's
    own settings do, and checks the layout it reports."""
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        DESK.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    name = path = "org.gnome.Mutter.DisplayConfig"
    path = "/" + name.replace(".", "/")

    def state():
        return h.wait_until(lambda: bus.call_sync(name, path, name, "GetCurrentState", None, None,
                                                  Gio.DBusCallFlags.NONE, 5000, None).unpack(),
                            what="the display settings")
    serial, monitors, _, properties = state()
    assert properties["layout-mode"] == {"logical": 1, "physical": 2}[layout], properties
    connector, mode = monitors[0][0][0], monitors[0][1][0][0]
    bus.call_sync(name, path, name, "ApplyMonitorsConfig", GLib.Variant(
        "(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, [(0, 0, scale, 0, True, [(connector, mode, {})])],
                                       {})), None, Gio.DBusCallFlags.NONE, 5000, None)
    h.wait_until(lambda: state()[2][0][2] == scale, what="the monitor at %s" % scale)
    bus.close_sync(None)


def launch(kind, extra):
    if kind == "chromium":
        profile = tempfile.mkdtemp(prefix="kavio-chromium-", dir=DESK.state)
        argv = ["chromium", "--user-data-dir=" + profile, "--force-renderer-accessibility",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--password-store=basic", "--disable-background-networking",
                "--disable-component-update"] + extra + [
                    "file://" + os.path.join(APPS, "scaled_button.html")]
        # Its sandbox refuses to start as root (the CI's throwaway root).
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        # It joins the accessibility bus only where GNOME_ACCESSIBILITY says so.
        return DESK.launch(argv, env={"GNOME_ACCESSIBILITY": "1"}, timeout=60, ready=lambda acc: (
            window_named(title(kind))(acc)
            and h.find_all(acc, role="push button", name="Red", max_nodes=3000)))
    argv = ["/usr/bin/python3", os.path.join(APPS, "scaled_button.py"), kind]
    env = extra
    if kind == "qt5":
        # As KDE's applications do: Qt scales by the screen's dots per inch.
        argv.append("dpi")
        env = dict(QT_ON, **env)
    return DESK.launch(argv, ready=window_named(title(kind)), env=env)


def setUpModule():
    global DESK
    setup = SETUPS[SETUP]
    DESK = h.Desktop(setup["session"], data_dir=os.path.join(os.path.dirname(AGENT), "share"),
                     screen=setup["screen"])
    DESK.start()
    try:
        if "xft_dpi" in setup:
            subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %d\n" % setup["xft_dpi"],
                           env=DESK.env, check=True, text=True)
        for monitor in setup.get("monitors", []):
            run(["xrandr", "--setmonitor"] + monitor.split())
        if setup["session"] == "gnome":
            scale_gnome_monitor(setup["shell_scale"], setup["layout"])
        for kind, (extra, _) in setup["apps"].items():
            APP[kind] = launch(kind, extra)
            if setup["session"] == "x11":
                h.wait_until(lambda: h.wm_lists(DESK, APP[kind].pid, title(kind)),
                             what="%s's window managed" % kind)
            elif setup["session"] in ("sway", "gnome"):
                pid = APP[kind].pid
                h.wait_until(lambda: listed_window(pid), what="%s listed" % kind)
    except BaseException:
        DESK.stop()
        raise


def tearDownModule():
    DESK.stop()


def presses(app):
    """The count the window's label (or Chromium's paragraph) shows."""
    def counter(a):
        return a.name.startswith("Presses: ") or (
            a.getRoleName() == "paragraph" and h.text(a).startswith("Presses: "))
    label = h.find(app.acc, pred=counter, into_managed=False, max_nodes=3000)
    return int((label.name or h.text(label)).split(": ")[1])


def red_box(path):
    """The red pixels' bounding box in a PNG: left, top, right, bottom (exclusive)."""
    with open(path, "rb") as f:
        width, height, rows, _ = png.Reader(bytes=f.read()).asRGBA8()
    xs, ys = [], []
    for y, row in enumerate(rows):
        for x in range(width):
            if row[4 * x] == 255 and row[4 * x + 1] == 0 and row[4 * x + 2] == 0:
                xs.append(x)
                ys.append(y)
    assert xs, "no red pixel in %s" % path
    return (width, height), (min(xs), min(ys), max(xs) + 1, max(ys) + 1)


class Places(unittest.TestCase):
    """Every toolkit at every place of the set-up."""

    def check(self, toolkit, capture_scale):
        app = APP[toolkit]
        if toolkit.endswith("-x11"):
            # Pictured in XWayland's pixels, wherever the window stands.
            capture_scale = SETUPS[SETUP]["xwayland"]
        _, toolkit_scale = SETUPS[SETUP]["apps"][toolkit]
        wx, wy, ww, wh = h.settled(lambda: listed_window(app.pid), what="the window placed")
        r = agent("ui_find", {"app": str(app.pid), "label": "Red", "role": "button"})
        self.assertTrue(r.ok, r)
        bx, by, bw, bh = (int(v) for v in re.search(r'Button "Red" @(-?\d+),(-?\d+) (\d+)x(\d+)',
                                                    r.output).groups())
        if toolkit_scale is not None and not toolkit.startswith("gtk4"):
            # The toolkit's own place, in its units, times its scale (GTK 4 places relative to
            # its window).
            e = h.extents(h.find(app.acc, role="push button", name="Red", into_managed=False))
            for got, own in zip((bx, by, bw, bh), e):
                self.assertLessEqual(abs(got - own * toolkit_scale), toolkit_scale + 1,
                                     ((bx, by, bw, bh), e, toolkit_scale))

        out = os.path.join(DESK.state, "%s.png" % toolkit)
        r = agent("app_screenshot", {"app": str(app.pid), "out": out})
        self.assertTrue(r.ok, r)
        m = re.search(r"at (-?\d+),(-?\d+) (\d+)x(\d+) points; image is (\d+)x(\d+) px \(([\d.]+)x\)",
                      r.output)
        self.assertTrue(m, r)
        self.assertEqual(tuple(int(v) for v in m.groups()[:4]), (wx, wy, ww, wh), r)
        self.assertEqual(float(m.group(7)), capture_scale, r)
        (pw, ph), (rl, rt, rr, rb) = red_box(out)
        self.assertEqual((pw, ph), (int(m.group(5)), int(m.group(6))))
        self.assertLessEqual(abs(pw - ww * capture_scale), 1, r)
        self.assertLessEqual(abs(ph - wh * capture_scale), 1, r)

        # The listed button, in the picture's pixels, where its red pixels are.
        s = capture_scale
        left, top = (bx - wx) * s, (by - wy) * s
        right, bottom = left + bw * s, top + bh * s
        slack = s + 1
        listed, seen = (left, top, right, bottom), (rl, rt, rr, rb)
        if toolkit.startswith("gtk4"):
            # GTK 4.8 places a button's content, inside its padding (a few points a side).
            self.assertTrue(rl - slack <= left and right <= rr + slack and rt - slack <= top
                            and bottom <= rb + slack, (listed, seen))
            self.assertGreater((right - left) / (rr - rl), 0.7, (listed, seen))
            self.assertGreater((bottom - top) / (rb - rt), 0.7, (listed, seen))
        else:
            for a, b in zip(listed, seen):
                self.assertLessEqual(abs(a - b), slack, (listed, seen))

        # A click at the listed centre presses the button.
        before = presses(app)
        x, y = bx - wx + bw // 2, by - wy + bh // 2
        self.assertTrue(rl <= x * s < rr and rt <= y * s < rb, ((x, y), seen))
        r = agent("bg_click", {"app": str(app.pid), "x": x, "y": y})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: presses(app) == before + 1, what="the click counted")

    def test_every_toolkit_at_every_place(self):
        for corner, capture_scale in SETUPS[SETUP]["places"]:
            for toolkit in SETUPS[SETUP]["apps"]:
                with self.subTest(toolkit=toolkit, corner=corner):
                    app = APP[toolkit]
                    before = app.complaints()
                    if corner is not None:
                        move(toolkit, corner)
                    self.check(toolkit, capture_scale)
                    # Nothing the agent asked harmed the application: it runs, answers at once
                    # (hung, not slow: the margin is for a loaded machine) and complained of
                    # nothing.
                    self.assertTrue(app.running(), "%s ended" % toolkit)
                    start = time.monotonic()
                    self.assertIsNotNone(app.acc.name)
                    self.assertLess(time.monotonic() - start, 10.0, "%s answers slowly" % toolkit)
                    self.assertEqual(app.complaints()[len(before):], [], "%s complained" % toolkit)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in SETUPS:
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    SETUP = sys.argv.pop(1)
    unittest.main(verbosity=2)
