"""The agent in a Wayland session, with GTK 3, GTK 4 and Qt 5 applications as native Wayland
clients (no X server at all), on a headless sway (which lists its windows over its IPC socket), a
headless KWin (which runs scripts it is handed), a headless mutter (which tells other programs
nothing of its windows) or a headless GNOME Shell (which tells the agent through the agent's own
extension, and the tests through an observer extension of theirs). Observers: sway's own window
tree (swaymsg), pyatspi, the GTK 4 form's standard output, and the screen's pixels (grim, sway).

    /usr/bin/python3 tests/e2e/test_wayland.py path/to/kavio-agent sway|mutter|kwin|gnome

On KWin (compositing with OpenGL on Mesa's software renderer) the observer runs scripts of its own
in KWin, which print KWin's facts into its log; the agent is authorised for KWin's window capture
by the desktop file the build writes (share/applications of the build tree).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import png

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps")
AGENT = None
SESSION = None
DESK = None
APP = {}  # the applications by short name

QT_ON = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
GTK3_TITLE = "Kavio Labels"
GTK4_TITLE = "Kavio GTK 4 Form"
QT_TITLE = "Kavio Qt Form"
HEADER_TITLE = "Kavio Header"


def agent(command, params=None):
    return DESK.agent(AGENT, command, params, timeout=60)


def sway(*args):
    return subprocess.run(["swaymsg", "-s", DESK.env["SWAYSOCK"]] + list(args), env=DESK.env,
                          check=True, capture_output=True, text=True).stdout


def sway_windows():
    """Every application window of sway's tree: pid, title, content rectangle, focus."""
    out, stack = [], [json.loads(sway("-t", "get_tree"))]
    while stack:
        n = stack.pop()
        if n.get("pid"):
            r, w = n["rect"], n["window_rect"]
            out.append({"pid": n["pid"], "title": n.get("name"), "app_id": n.get("app_id"),
                        "focused": n["focused"],
                        "x": r["x"] + w["x"], "y": r["y"] + w["y"],
                        "width": w["width"], "height": w["height"]})
        stack.extend(n.get("nodes", []) + n.get("floating_nodes", []))
    return out


def sway_window(pid):
    return next(w for w in sway_windows() if w["pid"] == pid)


def sway_rect(pid):
    """The window's frame as sway has it: where the test put it, whatever its content is."""
    n = [n for n in _sway_nodes() if n.get("pid") == pid][0]
    return (n["rect"]["x"], n["rect"]["y"], n["rect"]["width"], n["rect"]["height"])


def _sway_nodes():
    out, stack = [], [json.loads(sway("-t", "get_tree"))]
    while stack:
        n = stack.pop()
        out.append(n)
        stack.extend(n.get("nodes", []) + n.get("floating_nodes", []))
    return out


def app(key):
    """How the agent is told the application (all run in python3). GTK 4 gives its application id
    only to the compositor, so where the desktop lists nothing it is known by its own name."""
    gtk4 = "org.kavio.Gtk4Form" if SESSION in ("sway", "kwin", "gnome") else "python3"
    return {"gtk3": "labelled_entry.py", "gtk4": gtk4, "qt": "qt_form.py",
            "header": "header_bar.py"}[key]


def focused_pid():
    return next((w["pid"] for w in sway_windows() if w["focused"]), None)


def focus(pid):
    sway("[pid=%d] focus" % pid)
    h.wait_until(lambda: focused_pid() == pid, what="window of %d focused" % pid)


def window_named(title):
    def ready(app_acc):
        return any(w is not None and w.name.startswith(title) and w.childCount > 0
                   for w in (app_acc.getChildAtIndex(i) for i in range(app_acc.childCount)))
    return ready


def place(reply_text, role, name):
    m = re.search(r'%s "%s"[^@\n]*@(-?\d+),(-?\d+) (\d+)x(\d+)' % (role, re.escape(name)),
                  reply_text)
    assert m, "no %s %r in %r" % (role, name, reply_text)
    return tuple(int(v) for v in m.groups())


def extents(acc, key):
    """The element's place as its toolkit gives it under Wayland: relative to its window whatever
    is asked, but right only in the coordinates each toolkit is read in (Qt's window coordinates
    are wrong)."""
    pyatspi = h.atspi()
    kind = pyatspi.DESKTOP_COORDS if key == "qt" else pyatspi.WINDOW_COORDS
    return acc.queryComponent().getExtents(kind)


def setUpModule():
    global DESK
    DESK = h.Desktop(SESSION, data_dir=os.path.join(os.path.dirname(AGENT), "share"))
    DESK.start()
    try:
        launches = {
            "gtk3": (["/usr/bin/python3", os.path.join(APPS, "labelled_entry.py")], GTK3_TITLE,
                     None, (20, 40)),
            "gtk4": (["/usr/bin/python3", os.path.join(APPS, "gtk4_form.py")], GTK4_TITLE, None,
                     (520, 40)),
            "qt": (["/usr/bin/python3", os.path.join(APPS, "qt_form.py"), "5"], QT_TITLE, QT_ON,
                   (20, 420)),
            "header": (["/usr/bin/python3", os.path.join(APPS, "header_bar.py")], HEADER_TITLE,
                       None, (700, 420)),
        }
        order = list(launches)
        if SESSION in ("mutter", "gnome"):
            # mutter activates each new window, and nothing else can: the GTK 3 window, typed
            # into, comes last.
            order = [k for k in order if k != "gtk3"] + ["gtk3"]
        for key in order:
            argv, title, env, (x, y) = launches[key]
            APP[key] = DESK.launch(argv, ready=window_named(title), env=env)
            if SESSION == "kwin" and key == "gtk3":
                # Tall enough to count as a window.
                kwin_until("""workspace.clientList().forEach(function (w) {
                    if (w.pid === %d) w.frameGeometry = {x: %d, y: %d, width: 420, height: 260};
                    });""" % (APP[key].pid, x, y),
                           lambda: kwin_window(APP["gtk3"].pid)["frame"][3] == 260,
                           "the GTK 3 window resized")
            if SESSION == "gnome":
                # At a place of the test's choosing, where the shell has mapped it; the GTK 3
                # window tall enough to count as a window.
                pid = APP[key].pid
                size = "" if key == "header" else ", 420, 260"
                h.wait_until(lambda: any(w["pid"] == pid for w in shell_windows()),
                             what="%s among the shell's windows" % key)
                move = ("w.move_resize_frame(true, %d, %d%s)" % (x, y, size) if size
                        else "w.move_frame(true, %d, %d)" % (x, y))


                # A window still being mapped may not take the move yet: asked until it has.
                def moved():
                    shell_do(pid, move)
                    return h.wait_until(lambda: shell_window(pid)["frame"][:2] == [x, y],
                                        timeout=2, what="%s moved" % key)
                h.wait_until(moved, timeout=30, what="%s moved" % key)
                h.settled(lambda: shell_window(pid)["frame"][:2] == [x, y]
                          and shell_window(pid), what="%s placed" % key)
            if SESSION != "sway":
                continue
            # Floating at a place of the test's choosing, so that the windows do not tile; tall
            # enough to count as a window.
            # The accessibility bus can tell of the window before sway's tree holds it, and sway
            # refuses a command for a window it does not have yet.
            pid = APP[key].pid
            h.wait_until(lambda: any(w["pid"] == pid for w in sway_windows()),
                         what="%s in sway's tree" % key)
            resize = "" if key == "header" else "resize set 420 260, "
            sway("[pid=%d] floating enable, %smove position %d %d" % (pid, resize, x, y))
            h.settled(lambda: sway_rect(pid)[:2] != (0, 0) and sway_window(pid),
                      what="%s placed" % key)
    except BaseException:
        DESK.stop()
        raise


def tearDownModule():
    DESK.stop()


class Session(unittest.TestCase):
    """After each test, every application still runs, answers at once, and has printed no GLib
    CRITICAL line (what the agent asks is only what each object offers)."""

    def setUp(self):
        self.complaints_before = {key: a.complaints() for key, a in APP.items()}

    def tearDown(self):
        for key, a in APP.items():
            self.assertTrue(a.running(), "%s ended" % key)
            start = time.monotonic()
            self.assertIsNotNone(a.acc.name)
            self.assertGreaterEqual(a.acc.childCount, 0)
            # Hung, not slow: the margin is for a loaded machine.
            self.assertLess(time.monotonic() - start, 10.0, "%s answers slowly" % key)
            self.assertEqual(a.complaints()[len(self.complaints_before[key]):], [],
                             "%s complained" % key)


class Sway(Session):
    """sway lists its windows over its IPC socket, focuses one on request, and gives other
    programs the screen's picture."""

    def test_windows_and_the_front_most_application(self):
        for key, title in (("gtk3", GTK3_TITLE), ("gtk4", GTK4_TITLE), ("qt", QT_TITLE)):
            w = sway_window(APP[key].pid)
            r = agent("windows", {"app": app(key)})
            self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (
                title, w["x"], w["y"], w["width"], w["height"]), r)
        fronts = set()
        for key in ("gtk3", "qt"):
            focus(APP[key].pid)
            r = agent("status")
            self.assertTrue(r.ok, r)
            self.assertTrue(r.reply["screen_recording"], r)
            fronts.add(r.reply["frontmost"])
            self.assertEqual(agent("windows", {"app": r.reply["frontmost"]}).output.split('"')[1],
                             GTK3_TITLE if key == "gtk3" else QT_TITLE)
        self.assertEqual(len(fronts), 2)

    def test_places_are_the_compositors_plus_the_elements_offset(self):
        # The agent's role and name, and pyatspi's (GTK 3 names the entry only by its label).
        cases = (("gtk3", "TextField", "Name:", "text", None),
                 ("gtk4", "Button", "Count", "push button", "Count"),
                 ("qt", "Button", "Submit", "push button", "Submit"))
        for key, role, name, atspi_role, atspi_name in cases:
            with self.subTest(key):
                acc = APP[key].acc
                win = next(w for w in (acc.getChildAtIndex(i) for i in range(acc.childCount))
                           if w is not None and w.childCount > 0)
                element = h.find(acc, role=atspi_role, name=atspi_name)
                s = sway_window(APP[key].pid)
                wx, wy, ww, wh = extents(win, key)
                # These windows draw no shadows: the window's own size is the compositor's.
                self.assertEqual((ww, wh), (s["width"], s["height"]))
                ex, ey, ew, eh = extents(element, key)
                expected = (s["x"] + ex - wx, s["y"] + ey - wy, ew, eh)
                r = agent("ui_find", {"app": app(key), "label": name})
                self.assertEqual(place(r.output, role, name), expected, r)
                r = agent("ui_inspect", {"app": app(key)})
                self.assertEqual(place(r.output, role, name), expected, r)

    def test_raise_brings_the_window_to_the_front(self):
        focus(APP["gtk3"].pid)
        r = agent("ui_act", {"app": app("qt"), "id": "w0", "action": "raise"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: focused_pid() == APP["qt"].pid, what="the Qt form focused")

    def test_a_client_decorated_window_is_placed_past_its_shadows(self):
        # GTK 3 draws its own title bar and, round the window, shadows that are part of its
        # surface: its places start at the shadow's corner, up and left of the window sway places.
        s = sway_window(APP["header"].pid)
        r = agent("windows", {"app": app("header")})
        self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (
            HEADER_TITLE, s["x"], s["y"], s["width"], s["height"]), r)
        x, y, w, hgt = place(agent("ui_find", {"app": app("header"), "label": "Red"}).output,
                             "Button", "Red")
        shot = os.path.join(DESK.state, "screen.png")
        subprocess.run(["grim", shot], env=DESK.env, check=True)
        width, height, rows, _ = png.Reader(filename=shot).asRGBA8()
        red = [(px, py) for py, row in enumerate(rows) for px in range(width)
               if tuple(row[4 * px:4 * px + 3]) == (255, 0, 0)]
        self.assertTrue(red, "no red button on the screen")
        left, top = min(p[0] for p in red), min(p[1] for p in red)
        right, bottom = max(p[0] for p in red), max(p[1] for p in red)
        # GTK draws the button's background inside its allocation, centred.
        self.assertEqual((left, right - left + 1), (x, w))
        self.assertAlmostEqual((top + bottom + 1) / 2, y + hgt / 2, delta=1)

    def test_a_background_click_presses_and_nothing_changes_focus(self):
        focus(APP["gtk3"].pid)
        check_clicks(self, lambda key: (sway_window(APP[key].pid)["x"], sway_window(APP[key].pid)["y"]))
        self.assertEqual(focused_pid(), APP["gtk3"].pid)

    def test_typing_reaches_the_focused_field_and_is_refused_in_the_background(self):
        focus(APP["gtk3"].pid)
        check_typing(self, lambda: focused_pid() == APP["gtk3"].pid)
        # The Qt form's window is not focused: no field of it says it has the focus.
        field = h.find(APP["qt"].acc, role="text", name="Name").queryText()
        qt_before = field.getText(0, -1)
        r = agent("bg_type", {"app": app("qt"), "text": "x"})
        self.assertFalse(r.ok, r)
        self.assertIn("nothing was typed", r.error)
        self.assertEqual(field.getText(0, -1), qt_before)

    def test_an_uncovered_window_is_captured_and_a_covered_one_refused(self):
        s = sway_window(APP["header"].pid)
        out = os.path.join(DESK.state, "header.png")
        r = agent("app_screenshot", {"app": app("header"), "out": out})
        self.assertTrue(r.ok, r)
        x, y, w, hgt = place(agent("ui_find", {"app": app("header"), "label": "Red"}).output,
                             "Button", "Red")
        width, height, rows, _ = png.Reader(filename=out).asRGBA8()
        self.assertEqual((width, height), (s["width"], s["height"]))
        red = [(px, py) for py, row in enumerate(rows) for px in range(width)
               if tuple(row[4 * px:4 * px + 3]) == (255, 0, 0)]
        self.assertTrue(red, "the red button is not in the picture")
        self.assertEqual((min(p[0] for p in red), max(p[0] for p in red) + 1), (x - s["x"],
                                                                                 x - s["x"] + w))
        # The Qt form moved over it: sway gives only the screen's picture, which would show the
        # form.
        q = sway_window(APP["qt"].pid)
        focus(APP["qt"].pid)
        sway("[pid=%d] move position %d %d" % (APP["qt"].pid, s["x"], s["y"]))
        try:
            # sway places the container, its border and title bar round the form's content.
            h.wait_until(lambda: abs(sway_window(APP["qt"].pid)["x"] - s["x"]) < 30,
                         what="the form moved")
            os.remove(out)
            r = agent("app_screenshot", {"app": app("header"), "out": out})
            self.assertEqual(r.error, "Window capture failed: Another window covers it, and sway "
                                      "gives other programs only the picture of the screen. Raise "
                                      "it first (ui_act raise).", r)
            self.assertFalse(os.path.exists(out))
        finally:
            sway("[pid=%d] move position %d %d" % (APP["qt"].pid, q["x"], q["y"] - 25))

    def test_a_key_combination_presses_the_menu_item_whose_shortcut_it_is(self):
        check_shortcut(self)


def check_clicks(test, corner):
    """bg_click at the middle of the Qt form's check box and of the GTK 4 form's button, as the
    agent places them, relative to the window's top-left (`corner(key)`, as the window list gives
    it): both are pressed."""

    def click(key, role, name):
        cx, cy = corner(key)
        x, y, w, hgt = place(agent("ui_find", {"app": app(key), "label": name}).output, role, name)
        r = agent("bg_click", {"app": app(key), "x": x - cx + w // 2, "y": y - cy + hgt // 2})
        test.assertTrue(r.ok, r)

    box = h.find(APP["qt"].acc, role="check box", name="Subscribe")
    before = "checked" in h.states(box)
    click("qt", "CheckBox", "Subscribe")
    h.wait_until(lambda: ("checked" in h.states(box)) != before, what="Subscribe toggled")
    presses = APP["gtk4"].stdout().count("pressed:")
    click("gtk4", "Button", "Count")
    h.wait_until(lambda: APP["gtk4"].stdout().count("pressed:") == presses + 1,
                 what="Count pressed")


def check_typing(test, still_active):
    """bg_type into the GTK 3 window, which the desktop has made the active one: the text arrives
    exactly at the focused entry, and the window stays active."""
    entry = h.find(APP["gtk3"].acc, role="text")
    h.wait_until(lambda: "focused" in h.states(entry), what="the entry focused")
    text = entry.queryText()
    before = text.getText(0, -1)
    r = agent("bg_type", {"app": app("gtk3"), "text": "Grüße 🙂"})
    test.assertTrue(r.ok, r)
    test.assertEqual(text.getText(0, -1), before + "Grüße 🙂")
    test.assertTrue(still_active())


def check_shortcut(test):
    """bg_keys into the header window (in the background): its menu's Count item (Ctrl+K, in a
    closed menu) is activated once; a combination no element has is refused."""
    counted = APP["header"].stdout().count("count:")
    r = agent("bg_keys", {"app": app("header"), "keys": "cmd+k"})
    test.assertTrue(r.ok, r)
    h.wait_until(lambda: APP["header"].stdout().count("count:") == counted + 1,
                 what="Count activated")
    # GTK itself prints a Gdk and a Gtk CRITICAL line for any press of an item of a closed menu (a
    # press through pyatspi alone does the same): not the agent's doing.
    gtk_own = len(test.complaints_before["header"]) + 2
    h.wait_until(lambda: len(APP["header"].complaints()) >= gtk_own, what="GTK's own two lines")
    test.complaints_before["header"] = APP["header"].complaints()
    r = agent("bg_keys", {"app": app("header"), "keys": "cmd+shift+k"})
    test.assertEqual(r.error, "header_bar.py has no menu item or button whose shortcut is "
                              "cmd+shift+k; nothing was pressed.", r)
    test.assertEqual(APP["header"].stdout().count("count:"), counted + 1)


def x_tool(*args):
    return subprocess.run(list(args), env=DESK.env, capture_output=True, text=True).stdout


def check_xwayland_dialog(test, geometry):
    """A GTK 3 dialog shown through the desktop's XWayland is listed and its field found where the
    X server has them: `geometry(x_window)` is its frame as the window list gives it. Returns the
    application and that frame."""
    title = "Kavio XWayland"
    xapp = DESK.launch(["zenity", "--entry", "--title", title, "--text", "Name"],
                       ready=window_named(title), env={"GDK_BACKEND": "x11"})
    test.addCleanup(xapp.quit)
    win = h.wait_until(lambda: x_tool("xdotool", "search", "--onlyvisible", "--pid",
                                      str(xapp.pid), "--name", title).split(),
                       what="its X window")[0]
    # GTK sizes a dialog again once it is shown, and the desktop places it after that, as late as
    # a loaded machine makes it: the agent's list is compared with the X server's place read just
    # before and after it, until all three agree.
    h.settled(lambda: geometry(win), what="the dialog placed and sized")

    def listed_as_placed():
        before = geometry(win)
        r = agent("windows", {"app": "zenity"})
        return before and before == geometry(win) and r.output == '[0] "%s" @%d,%d %dx%d' % (
            (title,) + before) and before

    listed = h.wait_until(listed_as_placed, timeout=60.0, what="the window listed where X places it")
    field = h.find(xapp.acc, role="text")

    def found_where_placed():
        before = field.queryComponent().getExtents(h.atspi().DESKTOP_COORDS)
        r = agent("ui_find", {"app": "zenity", "label": "Name"})
        after = field.queryComponent().getExtents(h.atspi().DESKTOP_COORDS)
        box = (after.x, after.y, after.width, after.height)
        return (before.x, before.y, before.width, before.height) == box and place(
            r.output, "TextField", "Name") == box

    h.wait_until(found_where_placed, timeout=60.0, what="the field found where it is")
    return xapp, listed


class Mutter(Session):
    """Where the desktop tells nothing of its windows, they are read from the accessibility tree
    and stand at the screen's corner: every place is the application's own."""

    def window(self, key):
        acc = APP[key].acc
        return next(w for w in (acc.getChildAtIndex(i) for i in range(acc.childCount))
                    if w is not None and w.childCount > 0)

    def test_windows_stand_at_the_corner_with_their_own_size(self):
        for key, title in (("gtk3", GTK3_TITLE), ("gtk4", GTK4_TITLE), ("qt", QT_TITLE),
                           ("header", HEADER_TITLE)):
            _, _, w, hgt = extents(self.window(key), key)
            r = agent("windows", {"app": app(key)})
            self.assertEqual(r.output, '[0] "%s" @0,0 %dx%d' % (title, w, hgt), r)

    def test_places_are_the_applications_own(self):
        cases = (("gtk3", "TextField", "Name:", "text", None),
                 ("qt", "Button", "Submit", "push button", "Submit"),
                 ("header", "Button", "Red", "push button", "Red"))
        for key, role, name, atspi_role, atspi_name in cases:
            with self.subTest(key):
                x, y, w, hgt = extents(h.find(APP[key].acc, role=atspi_role, name=atspi_name), key)
                r = agent("ui_find", {"app": app(key), "label": name})
                self.assertEqual(place(r.output, role, name), (x, y, w, hgt), r)

    def test_a_background_click_presses(self):
        check_clicks(self, lambda key: (0, 0))

    def test_what_the_session_cannot_do_is_refused(self):
        out = os.path.join(DESK.state, "shot.png")
        r = agent("app_screenshot", {"app": app("gtk3"), "out": out})
        self.assertEqual(r.error, "Window capture failed: This Wayland desktop gives other "
                                  "programs no picture of one window of a Wayland application.", r)
        self.assertFalse(os.path.exists(out))
        r = agent("status")
        self.assertTrue(r.reply["accessibility"], r)
        self.assertFalse(r.reply["screen_recording"], r)
        r = agent("ui_act", {"app": app("gtk3"), "id": "w0", "action": "raise"})
        self.assertFalse(r.ok, r)
        # The Qt form's window is not the active one: none of its fields says it has the focus.
        r = agent("bg_type", {"app": app("qt"), "text": "x"})
        self.assertEqual(r.error, "qt_form.py shows no focused text field that background "
                                  "typing can reach; nothing was typed. Use ui_act to set the "
                                  "field's value instead.", r)

    def test_a_program_that_claims_to_be_gnome_shell_is_not_believed(self):
        # It owns GNOME Shell's name and the agent's extension's, and would place the window
        # elsewhere; it is not the program serving the display, so it is not asked at all.
        said = os.path.join(DESK.state, "fake-shell.out")
        asked = os.path.join(DESK.state, "fake-shell.err")
        with open(said, "w") as out, open(asked, "w") as err:
            fake = subprocess.Popen(["/usr/bin/python3", os.path.join(APPS, "fake_shell.py"),
                                     str(APP["gtk3"].pid), GTK3_TITLE], env=DESK.env,
                                    stdout=out, stderr=err)
        self.addCleanup(DESK._stop_process, fake, 5.0)
        h.wait_until(lambda: open(said).read().strip() == "ready", what="the fake shell ready")
        _, _, w, hgt = extents(self.window("gtk3"), "gtk3")
        r = agent("windows", {"app": app("gtk3")})
        self.assertEqual(r.output, '[0] "%s" @0,0 %dx%d' % (GTK3_TITLE, w, hgt), r)
        r = agent("app_screenshot", {"app": app("gtk3"), "out": os.path.join(DESK.state, "f.png")})
        self.assertFalse(r.ok, r)
        self.assertEqual(open(asked).read(), "")

    def test_the_active_window_is_front_most_and_typed_into(self):
        # Told by the window's own accessible state, the desktop telling nothing.
        r = agent("status")
        self.assertEqual(r.reply["frontmost"], "labelled_entry.py", r)
        check_typing(self, lambda: "active" in h.states(self.window("gtk3")))

    def test_a_key_combination_presses_the_menu_item_whose_shortcut_it_is(self):
        check_shortcut(self)


def kwin(body):
    return h.kwin_script(DESK, body)


def kwin_windows():
    return kwin("""out = workspace.clientList().map(function (w) {
        var f = w.frameGeometry, b = w.bufferGeometry;
        return {pid: w.pid, title: w.caption, active: w.active, stack: w.stackingOrder,
                frame: [f.x, f.y, f.width, f.height], buffer: [b.x, b.y, b.width, b.height]};
    });""")


def kwin_window(pid):
    return next(w for w in kwin_windows() if w["pid"] == pid)


def kwin_until(body, done, what):
    """Runs `body` in KWin until `done()` holds: a window that is still being mapped or
    configured may not take a change yet."""
    def attempt():
        kwin(body)
        return h.wait_until(done, timeout=2, what=what)
    h.wait_until(attempt, timeout=30, what=what)


def kwin_activate(pid):
    kwin_until("""workspace.clientList().forEach(function (w) {
        if (w.pid === %d) workspace.activeClient = w; });""" % pid,
               lambda: kwin_window(pid)["active"], "window of %d active" % pid)


class KWin(Session):
    """KWin lists its windows to a script the agent hands it, and gives an authorised program one
    window's own pixels."""

    def test_windows_front_most_and_places(self):
        kwin_activate(APP["qt"].pid)
        for key, title in (("gtk3", GTK3_TITLE), ("gtk4", GTK4_TITLE), ("qt", QT_TITLE),
                           ("header", HEADER_TITLE)):
            x, y, w, hgt = kwin_window(APP[key].pid)["frame"]
            r = agent("windows", {"app": app(key)})
            self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (title, x, y, w, hgt), r)
        r = agent("status")
        self.assertEqual(r.reply["frontmost"], "qt_form.py", r)
        self.assertTrue(r.reply["screen_recording"], r)
        # Places: where KWin puts the application's surface, plus the element's offset in it (the
        # header window's surface holds its shadows).
        cases = (("gtk3", "TextField", "Name:", "text", None),
                 ("qt", "Button", "Submit", "push button", "Submit"),
                 ("header", "Button", "Red", "push button", "Red"))
        for key, role, name, atspi_role, atspi_name in cases:
            with self.subTest(key):
                bx, by, _, _ = kwin_window(APP[key].pid)["buffer"]
                ex, ey, ew, eh = extents(h.find(APP[key].acc, role=atspi_role, name=atspi_name), key)
                for command, params in (("ui_find", {"label": name}), ("ui_inspect", {})):
                    r = agent(command, dict(params, app=app(key)))
                    self.assertEqual(place(r.output, role, name), (bx + ex, by + ey, ew, eh), r)

    def test_a_covered_window_is_captured_with_its_own_pixels(self):
        header = kwin_window(APP["header"].pid)
        fx, fy, fw, fh = header["frame"]
        # The Qt form on top of it, covering it whole.
        kwin_until("""workspace.clientList().forEach(function (w) {
            if (w.pid === %d) { w.frameGeometry = {x: %d, y: %d, width: %d, height: %d};
                                workspace.activeClient = w; } });"""
                   % (APP["qt"].pid, fx - 20, fy - 20, fw + 40, fh + 40),
                   lambda: kwin_window(APP["qt"].pid)["stack"]
                   > kwin_window(APP["header"].pid)["stack"]
                   and kwin_window(APP["qt"].pid)["frame"][2] >= fw + 40, "the form on top")
        out = os.path.join(DESK.state, "header.png")
        r = agent("app_screenshot", {"app": app("header"), "out": out})
        self.assertTrue(r.ok, r)
        width, height, rows, _ = png.Reader(filename=out).asRGBA8()
        self.assertEqual((width, height), (fw, fh))
        red = [(px, py) for py, row in enumerate(rows) for px in range(width)
               if tuple(row[4 * px:4 * px + 3]) == (255, 0, 0)]
        x, y, w, hgt = place(agent("ui_find", {"app": app("header"), "label": "Red"}).output,
                             "Button", "Red")
        self.assertTrue(red, "the covered window's red button is not in the picture")
        self.assertEqual((min(p[0] for p in red), max(p[0] for p in red) - min(p[0] for p in red) + 1),
                         (x - fx, w))

    def test_a_background_click_presses_and_the_active_window_stays(self):
        kwin_activate(APP["gtk3"].pid)
        check_clicks(self, lambda key: tuple(kwin_window(APP[key].pid)["frame"][:2]))
        self.assertTrue(kwin_window(APP["gtk3"].pid)["active"])

    def test_a_key_combination_presses_the_menu_item_whose_shortcut_it_is(self):
        check_shortcut(self)

    def test_raise_brings_the_window_to_the_front(self):
        kwin_activate(APP["gtk3"].pid)
        r = agent("ui_act", {"app": app("header"), "id": "w0", "action": "raise"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: kwin_window(APP["header"].pid)["active"], what="the header window active")

    def test_an_xwayland_application_keeps_the_x11_path(self):
        # A GTK 3 dialog shown through KWin's XWayland: the X server lists and places it, beside
        # the Wayland windows, as under X11.
        def geometry(win):
            # The frame, as the window list gives it: the client widened by the decoration KWin
            # may draw round it (_NET_FRAME_EXTENTS), as under X11.
            m = re.search(r"Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)",
                          x_tool("xdotool", "getwindowgeometry", win), re.S)
            if not m:
                return None
            x, y, w, hh = (int(v) for v in m.groups())
            ext = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                            x_tool("xprop", "-id", win, "_NET_FRAME_EXTENTS"))
            left, right, top, bottom = (int(v) for v in ext.groups()) if ext else (0, 0, 0, 0)
            return (x - left, y - top, w + left + right, hh + top + bottom)

        check_xwayland_dialog(self, geometry)
        qx, qy, qw, qh = kwin_window(APP["qt"].pid)["frame"]
        r = agent("windows", {"app": app("qt")})
        self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (QT_TITLE, qx, qy, qw, qh), r)

    def test_typing_reaches_the_active_windows_field(self):
        kwin_activate(APP["gtk3"].pid)
        check_typing(self, lambda: kwin_window(APP["gtk3"].pid)["active"])


def shell(code):
    return h.shell_run(DESK, code)


# The shell's windows, front-most first, as the observer extension reads them: those a user works
# with (not the shell's own X11 window).
SHELL_WINDOWS = """
    const focus = global.display.get_focus_window();
    const all = global.display.sort_windows_by_stacking(
        global.get_window_actors().map(a => a.get_meta_window())).reverse()
        .filter(w => [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG].includes(w.get_window_type()));
    return all.map(w => { const f = w.get_frame_rect(), b = w.get_buffer_rect();
        return {pid: w.get_pid(), title: w.get_title(), focused: w === focus,
                frame: [f.x, f.y, f.width, f.height], buffer: [b.x, b.y, b.width, b.height]}; });
"""


def shell_windows():
    return shell(SHELL_WINDOWS)


def shell_window(pid):
    return next(w for w in shell_windows() if w["pid"] == pid)


def shell_do(pid, js):
    """Runs `js` on the window of `pid` (as `w`) in the shell."""
    return shell("""const w = global.get_window_actors().map(a => a.get_meta_window())
                      .find(w => w.get_pid() === %d);
                    if (!w) return false; %s; return true;""" % (pid, js))


def shell_activate(pid):
    def attempt():
        shell_do(pid, "Main.activateWindow(w)")
        return h.wait_until(lambda: shell_window(pid)["focused"], timeout=2,
                            what="window of %d focused" % pid)
    h.wait_until(attempt, timeout=30, what="window of %d focused" % pid)


def set_agent_extension(enabled):
    """Enables or disables the agent's extension through the shell's own extension service (which
    needs no debugging mode), and waits until its name is there or gone."""
    method = "EnableExtension" if enabled else "DisableExtension"
    subprocess.run(["gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell",
                    "-m", "org.gnome.Shell.Extensions." + method, "kavio-agent@kavio.org"],
                   env=DESK.env, check=True, capture_output=True)

    def named():
        r = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                            "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                            "org.kavio.AgentShell"], env=DESK.env, capture_output=True, text=True)
        return ("true" in r.stdout) == enabled
    h.wait_until(named, what="the extension %s" % ("enabled" if enabled else "disabled"))


class Gnome(Session):
    """GNOME Shell tells the agent its windows, their pixels and raises one, through the agent's
    own extension, which answers no other program. The observer is a second extension of the
    tests' own (tests/e2e/gnome), which reads the shell's facts for the test."""

    def test_windows_front_most_and_places(self):
        shell_activate(APP["qt"].pid)
        listed = [w["pid"] for w in shell_windows()]
        for key, title in (("gtk3", GTK3_TITLE), ("gtk4", GTK4_TITLE), ("qt", QT_TITLE),
                           ("header", HEADER_TITLE)):
            x, y, w, hgt = shell_window(APP[key].pid)["frame"]
            r = agent("windows", {"app": app(key)})
            self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (title, x, y, w, hgt), r)
        r = agent("status")
        self.assertEqual(r.reply["frontmost"], "qt_form.py", r)
        self.assertTrue(r.reply["screen_recording"], r)
        self.assertEqual(listed[0], APP["qt"].pid)
        # Places: where the shell puts the application's surface (shadows included) plus the
        # element's offset in it; GTK 4 places its elements from its frame. (Qt draws its own title
        # bar here, round its window: test_scales.py finds its button's pixels where listed.)
        cases = (("gtk3", "TextField", "Name:", "text", None, "buffer"),
                 ("gtk4", "Button", "Count", "push button", "Count", "frame"),
                 ("header", "Button", "Red", "push button", "Red", "buffer"))
        for key, role, name, atspi_role, atspi_name, corner in cases:
            with self.subTest(key):
                bx, by, _, _ = shell_window(APP[key].pid)[corner]
                ex, ey, ew, eh = extents(h.find(APP[key].acc, role=atspi_role, name=atspi_name), key)
                for command, params in (("ui_find", {"label": name}), ("ui_inspect", {})):
                    r = agent(command, dict(params, app=app(key)))
                    self.assertEqual(place(r.output, role, name), (bx + ex, by + ey, ew, eh), r)

    def test_an_applications_windows_are_outlined_front_most_first(self):
        two = DESK.launch(["/usr/bin/python3", os.path.join(APPS, "two_windows.py")],
                          ready=lambda acc: acc.childCount == 2 and all(
                              acc.getChildAtIndex(i).childCount > 0 for i in range(2)))
        self.addCleanup(two.quit)
        h.wait_until(lambda: sum(w["pid"] == two.pid for w in shell_windows()) == 2,
                     what="both windows among the shell's")
        for front, back in (("First", "Second"), ("Second", "First")):
            with self.subTest(front=front):
                def activate():
                    shell("""const w = global.get_window_actors().map(a => a.get_meta_window())
                        .find(w => w.get_title() === "Kavio %s"); Main.activateWindow(w);""" % front)
                    return h.wait_until(
                        lambda: [w["title"] for w in shell_windows() if w["pid"] == two.pid]
                        == ["Kavio " + front, "Kavio " + back], timeout=2, what="Kavio %s on top" % front)
                h.wait_until(activate, timeout=30, what="Kavio %s on top" % front)
                r = agent("windows", {"app": "two_windows.py"})
                self.assertEqual(re.findall(r'\[\d\] "([^"]*)"', r.output),
                                 ["Kavio " + front, "Kavio " + back], r)
                r = agent("ui_inspect", {"app": "two_windows.py"})
                self.assertEqual(re.findall(r'^\[(w\d)\] Window "([^"]*)"', r.output, re.M),
                                 [("w0", "Kavio " + front), ("w1", "Kavio " + back)], r)

    def test_a_covered_window_is_captured_with_its_own_pixels(self):
        fx, fy, fw, fh = shell_window(APP["header"].pid)["frame"]
        # The Qt form on top of it, covering it whole.
        shell_do(APP["qt"].pid, "w.move_resize_frame(true, %d, %d, %d, %d)"
                 % (fx - 20, fy - 20, fw + 40, fh + 40))
        shell_activate(APP["qt"].pid)
        h.settled(lambda: shell_window(APP["qt"].pid)["frame"][2] >= fw + 40
                  and shell_windows()[0]["pid"] == APP["qt"].pid and shell_window(APP["qt"].pid),
                  what="the form on top")
        out = os.path.join(DESK.state, "header.png")
        r = agent("app_screenshot", {"app": app("header"), "out": out})
        self.assertTrue(r.ok, r)
        with open(out, "rb") as f:
            width, height, rows, _ = png.Reader(file=f).asRGBA8()
            rows = list(rows)
        self.assertEqual((width, height), (fw, fh))
        x, y, w, hgt = place(agent("ui_find", {"app": app("header"), "label": "Red"}).output,
                             "Button", "Red")
        # The button's middle row is red from its left edge to its right, where the agent
        # places it in the window.
        row = rows[y - fy + hgt // 2]
        red = [px for px in range(width) if tuple(row[4 * px:4 * px + 3]) == (255, 0, 0)]
        self.assertTrue(red, "the covered window's red button is not in the picture")
        self.assertEqual((red[0], red[-1] - red[0] + 1), (x - fx, w))
        # Minimised, it is pictured all the same: the shell keeps its last picture.
        shell_do(APP["header"].pid, "w.minimize()")
        self.addCleanup(shell_do, APP["header"].pid, "w.unminimize()")
        h.wait_until(lambda: shell("""return global.get_window_actors().map(a => a.get_meta_window())
            .find(w => w.get_pid() === %d).minimized;""" % APP["header"].pid), what="minimised")
        os.remove(out)
        r = agent("app_screenshot", {"app": app("header"), "out": out})
        self.assertTrue(r.ok, r)
        with open(out, "rb") as f:
            width, height, rows, _ = png.Reader(file=f).asRGBA8()
            row = list(rows)[y - fy + hgt // 2]
        self.assertEqual((width, height), (fw, fh))
        red = [px for px in range(width) if tuple(row[4 * px:4 * px + 3]) == (255, 0, 0)]
        self.assertEqual((red[0], red[-1] - red[0] + 1), (x - fx, w))

    def test_raise_brings_the_window_to_the_front(self):
        shell_activate(APP["gtk3"].pid)
        r = agent("ui_act", {"app": app("header"), "id": "w0", "action": "raise"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: shell_windows()[0]["pid"] == APP["header"].pid
                     and shell_window(APP["header"].pid)["focused"], what="the header window on top")

    def test_a_background_click_presses_and_the_focused_window_stays(self):
        shell_activate(APP["gtk3"].pid)
        check_clicks(self, lambda key: tuple(shell_window(APP[key].pid)["frame"][:2]))
        self.assertTrue(shell_window(APP["gtk3"].pid)["focused"])

    def test_typing_reaches_the_focused_windows_field(self):
        shell_activate(APP["gtk3"].pid)
        check_typing(self, lambda: shell_window(APP["gtk3"].pid)["focused"])

    def test_an_xwayland_application_keeps_the_x11_path(self):
        # A GTK 3 dialog shown through the shell's XWayland: the X server lists, places and
        # pictures it, beside the Wayland windows the extension tells of.
        def geometry(client):
            # The frame window mutter puts it in, as the X server has it (mutter's frame holds
            # invisible borders round the title bar it draws).
            frame = re.search(r"Parent window id: (0x[0-9a-f]+)",
                              x_tool("xwininfo", "-children", "-id", client))
            info = x_tool("xwininfo", "-id", frame.group(1)) if frame else ""
            values = [re.search(r"%s:\s+(-?\d+)" % k, info) for k in
                      ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
            return tuple(int(v.group(1)) for v in values) if all(values) else None

        _, listed = check_xwayland_dialog(self, geometry)
        out = os.path.join(DESK.state, "xwayland.png")
        r = agent("app_screenshot", {"app": "zenity", "out": out})
        self.assertTrue(r.ok, r)
        with open(out, "rb") as f:
            width, height, _, _ = png.Reader(file=f).asRGBA8()
        self.assertEqual((width, height), listed[2:])
        # The Wayland windows keep the extension's places.
        qx, qy, qw, qh = shell_window(APP["qt"].pid)["frame"]
        r = agent("windows", {"app": app("qt")})
        self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (QT_TITLE, qx, qy, qw, qh), r)

    def test_only_the_agent_is_answered(self):
        # Another program is refused, and so is a copy of the agent elsewhere (the same bytes,
        # another file), which says why its capture failed; the agent reached through a link is
        # the agent.
        r = subprocess.run(["gdbus", "call", "--session", "-d", "org.kavio.AgentShell", "-o",
                            "/org/kavio/AgentShell", "-m", "org.kavio.AgentShell1.Windows"],
                           env=DESK.env, capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("AccessDenied", r.stderr)
        self.assertNotIn("Kavio", r.stdout)
        copy = os.path.join(DESK.state, "kavio-agent")
        shutil.copy(AGENT, copy)
        out = os.path.join(DESK.state, "copy.png")
        r = DESK.agent(copy, "app_screenshot", {"app": app("header"), "out": out}, timeout=60)
        self.assertFalse(r.ok, r)
        self.assertIn("extension refused it: Only the installed kavio-agent may ask this.", r.error)
        self.assertFalse(os.path.exists(out))
        symlink = os.path.join(DESK.state, "linked-agent")
        os.symlink(AGENT, symlink)
        # A hard link must share the agent's file system: beside it.
        hard = AGENT + ".e2e-link"
        os.link(AGENT, hard)
        self.addCleanup(os.remove, hard)
        x, y, w, hgt = shell_window(APP["header"].pid)["frame"]
        for linked in (symlink, hard):
            with self.subTest(linked=linked):
                r = DESK.agent(linked, "windows", {"app": app("header")}, timeout=60)
                self.assertEqual(r.output, '[0] "%s" @%d,%d %dx%d' % (HEADER_TITLE, x, y, w, hgt), r)

    def test_without_the_extension_the_replies_name_it(self):
        set_agent_extension(False)
        self.addCleanup(set_agent_extension, True)
        enable = ('"gnome-extensions enable kavio-agent@kavio.org"')
        out = os.path.join(DESK.state, "shot.png")
        r = agent("app_screenshot", {"app": app("header"), "out": out})
        self.assertFalse(r.ok, r)
        self.assertIn(enable, r.error)
        self.assertFalse(os.path.exists(out))
        r = agent("ui_act", {"app": app("header"), "id": "w0", "action": "raise"})
        self.assertFalse(r.ok, r)
        self.assertIn(enable, r.error)
        # The windows as the tree tells them: at the screen's corner.
        r = agent("windows", {"app": app("qt")})
        self.assertTrue(r.output.startswith('[0] "%s" @0,0 ' % QT_TITLE), r)


def load_tests(loader, tests, pattern):
    return loader.loadTestsFromTestCase(
        {"sway": Sway, "kwin": KWin, "mutter": Mutter, "gnome": Gnome}[SESSION])


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in ("sway", "mutter", "kwin", "gnome"):
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    SESSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
