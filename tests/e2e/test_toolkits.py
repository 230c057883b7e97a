"""The agent against real applications of every common toolkit on a private desktop: GTK 3
(mousepad), GTK 4 (its widget factory, the calculator, GNOME's text editor and file manager), Qt 5
(featherpad and a PyQt5 form), Qt 6 (a PyQt6 form), Firefox ESR and Chromium on a local form, Evince on a PDF, LibreOffice
Writer and Calc, and a Java Swing form.

For each: status, windows, ui_inspect, ui_find and a small task with ui_act where the toolkit
allows it, every effect confirmed through pyatspi; the agent built to read with plain requests
only gives the same outline and search results; and after every test the application is still
running and answers a request within a second. Where a toolkit cannot yet be read, the test states
the current reply, so that a change shows.

    /usr/bin/python3 tests/e2e/test_toolkits.py path/to/kavio-agent path/to/kavio-agent-plain
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APPS = os.path.join(HERE, "apps")
AGENT = None
PLAIN = None
DESK = None

QT_ON = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def setUpModule():
    global DESK
    DESK = h.Desktop()
    DESK.start()


def tearDownModule():
    DESK.stop()


def agent(command, params=None, path=None, **kw):
    return DESK.agent(path or AGENT, command, params, timeout=kw.pop("timeout", 120), **kw)


def window_named(title):
    """Ready when a showing window of this title (or starting so) has children."""

    def ready(app_acc):
        for i in range(app_acc.childCount):
            w = app_acc.getChildAtIndex(i)
            if w is not None and w.name.startswith(title) and w.childCount > 0:
                if "showing" in h.states(w):
                    return True
        return False

    return ready


class ToolkitApp(unittest.TestCase):
    """One application of the matrix: started once for its tests, checked after each."""

    argv = None
    env = {}
    ready = staticmethod(h.has_window)
    name = None  # how the agent is told which application
    title = None  # its window's title, as the windows command lists it (a prefix)
    expect = ()  # labels the outline shows
    startup = 60.0

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kavio-toolkit-")
        cls.app = DESK.launch(cls.command(), ready=cls.ready, timeout=cls.startup, env=cls.env)
        cls.wait_for_window()

    @classmethod
    def wait_for_window(cls):
        # The tree is ready before the window manager has the window: names and places come
        # from both.
        h.wait_until(lambda: h.wm_lists(DESK, cls.app.pid, cls.title), timeout=cls.startup,
                     what="%s's window managed" % cls.argv[0])

    @classmethod
    def command(cls):
        return cls.argv

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.complaints_before = self.complaints()

    def complaints(self):
        """The assertion failures the application has printed (GLib's CRITICAL lines)."""
        return self.app.complaints()

    def tearDown(self):
        # Nothing the agent asks makes the toolkit fail an assertion: only what an object offers
        # is asked of it.
        new = self.complaints()[len(self.complaints_before):]
        self.assertEqual(new, [], "%s complained" % self.argv[0])
        # Reading and acting never harm the application: it runs and still answers at once.
        self.assertTrue(self.app.running(), "%s died" % self.argv[0])
        start = time.monotonic()
        self.assertIsNotNone(self.app.acc.name)
        self.assertGreaterEqual(self.app.acc.childCount, 0)
        # Hung, not slow: the margin is for a loaded machine.
        self.assertLess(time.monotonic() - start, 10.0, "%s answers slowly" % self.argv[0])

    def test_status_and_windows(self):
        r = agent("status")
        self.assertTrue(r.ok, r)
        self.assertTrue(r.reply["accessibility"], r)
        r = agent("windows", {"app": self.name})
        self.assertTrue(r.ok, r)
        self.assertIn(self.title, r.output)

    def test_outline_and_search_show_the_window(self):
        r = agent("ui_inspect", {"app": self.name})
        self.assertTrue(r.ok, r)
        for label in self.expect:
            self.assertTrue('"%s"' % label in r.output, r)
        if self.expect:
            r = agent("ui_find", {"app": self.name, "label": self.expect[-1]})
            self.assertTrue(r.ok, r)
            self.assertTrue('"%s"' % self.expect[-1] in r.output, r)

    def test_plain_requests_give_the_same_answers(self):
        # Applications may still settle (a caret blinks, a page finishes); a pair that differs is
        # asked again before it counts.
        for command, params in (
            ("ui_inspect", {"app": self.name, "max_items": 1500}),
            ("ui_find", {"app": self.name, "label": "e"}),
        ):
            with self.subTest(command=command):
                for attempt in range(3):
                    fast = agent(command, params)
                    plain = agent(command, params, path=PLAIN)
                    if fast.out == plain.out:
                        break
                self.assertEqual(fast.out, plain.out)
                self.assertTrue(fast.ok, fast)

    # ---- helpers for the tasks ----

    def find_id(self, label, role=None):
        params = {"app": self.name, "label": label}
        if role:
            params["role"] = role
        r = agent("ui_find", params)
        self.assertTrue(r.ok, r)
        m = re.search(r"^\[([^\]]+)\]", r.output, re.M)
        self.assertIsNotNone(m, r)
        return m.group(1)

    def act(self, **params):
        r = agent("ui_act", dict(params, app=self.name))
        self.assertTrue(r.ok, r)
        return r


class FormTask:
    """The task of the small forms (Qt and Swing): fill the name, press Submit, read the result,
    each effect seen through pyatspi."""

    result_role = "label"

    def test_fill_press_and_read(self):
        field = self.find_id("Name")
        self.act(id=field, action="set_value", value="Ada")
        named = h.find(self.app.acc, role="text", name="Name")
        h.wait_until(lambda: "Ada" in h.text(named), what="the name typed")
        self.act(label="Submit", role="button")
        h.wait_until(
            lambda: h.find_all(self.app.acc, name="Submitted: Ada"), what="the submitted label"
        )
        r = self.act(label="Submitted", action="read")
        self.assertEqual(r.output, "Submitted: Ada")


class MenuPressTask:
    """The task of the text editors: one press of an item of a closed menu, found in the menu
    bar's walk, activates it (Select All selects the document's text)."""

    # The CRITICAL lines the toolkit itself prints for a press of a closed menu's item.
    closed_menu_complaints = 0

    def test_one_press_of_a_closed_menu_item_activates_it(self):
        r = agent("ui_inspect", {"app": self.name})
        area = re.search(r"\[([^\]]+)\] TextArea", r.output).group(1)
        self.act(id=area, action="set_value", value="Select me.")
        doc = h.find(self.app.acc, role="text", pred=lambda a: "editable" in h.states(a))
        h.wait_until(lambda: h.text(doc) == "Select me.", what="the document text")
        item = self.find_id("Select All")
        self.assertTrue(item.startswith("m."), item)
        self.act(id=item, action="press")
        text = doc.queryText()
        h.wait_until(lambda: text.getNSelections() == 1 and text.getSelection(0) == (0, 10),
                     what="the whole text selected")
        own = len(self.complaints_before) + self.closed_menu_complaints
        h.wait_until(lambda: len(self.complaints()) >= own, what="the toolkit's own lines")
        self.complaints_before = self.complaints()
        menu = h.find(self.app.acc, role="menu item",
                      pred=lambda a: a.name.startswith("Select All"))
        self.assertNotIn("showing", h.states(menu))


class TypingTask:
    """bg_type of characters the keymap lacks while the machine is busy: the document gets exactly
    the text (a borrowed keycode is re-mapped only once the editor has confirmed it read the keys
    that used it). bench/typing/load.py is the long run of the same."""

    TEXT = "Load \u0100\u0102\u0104\u0106\u0108\u010a\u010c\u010e\u0110\u0112\u0114\u0116" \
           "\u0118\u011a\u011c\u011e\u0120\u0122\u0124\u0126 test \u0416\u0417\u0418\u0419" \
           "\u041a\u041b\u041c\u041d\u041e\u041f\u0420\u0421\u0422\u0423\u0424\u0425\u0426" \
           "\u0427\u0428\u0429 end."

    def test_typing_under_load_is_exact(self):
        doc = h.find(self.app.acc, pred=lambda a: h.role_name(a) in ("text", "document text")
                     and {"editable", "multi line"} <= h.states(a))
        stress = subprocess.Popen(["stress-ng", "--cpu", "4", "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for n in range(3):
                with self.subTest(run=n):
                    doc.queryEditableText().setTextContents("")
                    h.wait_until(lambda: h.text(doc) == "", what="the document emptied")
                    r = agent("bg_type", {"app": self.name, "text": self.TEXT})
                    self.assertTrue(r.ok, r)
                    h.wait_until(lambda: h.text(doc) == self.TEXT, timeout=30.0,
                                 what="the text (have %r)" % h.text(doc))
        finally:
            stress.terminate()
            stress.wait()


class Mousepad(MenuPressTask, TypingTask, ToolkitApp):
    argv = ["mousepad", "--disable-server"]
    name = "mousepad"
    # GTK prints a Gdk and a Gtk CRITICAL line for any press of an item of a closed menu (a press
    # through pyatspi alone does the same): not the agent's doing.
    closed_menu_complaints = 2
    title = "Untitled"
    expect = ("File",)

    def test_closed_menus_only_in_the_menu_walk(self):
        # A window's outline shows its menu bar's titles, not the items of its closed menus; the
        # menu bar's own walk lists them all.
        menu = h.find(self.app.acc, role="menu item",
                      pred=lambda a: a.name.startswith("Select All"))
        self.assertNotIn("showing", h.states(menu))
        r = agent("ui_inspect", {"app": self.name})
        self.assertTrue(r.ok, r)
        self.assertIn("TextArea", r.output)
        self.assertIn('MenuBarItem "Edit"', r.output)
        self.assertNotIn(" MenuItem ", r.output)
        r = agent("ui_inspect", {"app": self.name, "include_menu": True, "max_items": 1500})
        items = [l for l in r.output.splitlines() if " MenuItem " in l]
        self.assertGreater(len(items), 100)
        self.assertTrue(all(l.lstrip().startswith("[m.") for l in items), items[:3])
        r = agent("ui_find", {"app": self.name, "label": "Select All"})
        # Mousepad pads its item names to line up the shortcuts; the name is the words.
        self.assertRegex(menu.name, r"^Select All +$")
        self.assertRegex(r.output, r"(?m)^\[m\.[0-9.]+\] MenuItem \"Select All\"$")

    def test_fill_and_read_the_document(self):
        r = agent("ui_inspect", {"app": self.name})
        m = re.search(r"\[([^\]]+)\] TextArea", r.output)
        self.assertIsNotNone(m, r)
        area = m.group(1)
        self.act(id=area, action="set_value", value="Written by the agent.")
        doc = h.find(self.app.acc, role="text", pred=lambda a: "editable" in h.states(a))
        h.wait_until(lambda: h.text(doc) == "Written by the agent.", what="the document text")
        r = self.act(id=area, action="read")
        self.assertEqual(r.output, "Written by the agent.")

    def test_background_input_without_a_display(self):
        # As in a Wayland session: no X display to post to. Nothing is typed, and the replies say
        # so instead of claiming the input was delivered. (Without X the application is named as
        # the accessibility bus names it.)
        env = {k: v for k, v in DESK.env.items() if k != "DISPLAY"}
        doc = h.find(self.app.acc, role="text", pred=lambda a: "editable" in h.states(a))
        before = h.text(doc)
        cases = (
            ("bg_type", {"text": "lost"},
             "mousepad has no window that can receive background input."),
            ("bg_keys", {"keys": "return"},
             "mousepad has no window that can receive background input."),
            ("bg_click", {"x": 50, "y": 120}, "mousepad has no window."),
        )
        for command, params, error in cases:
            with self.subTest(command=command):
                out = subprocess.run(
                    [AGENT, command, json.dumps(dict(params, app=self.name))], env=env,
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(json.loads(out.stdout), {"ok": False, "error": error})
        time.sleep(0.3)
        self.assertEqual(h.text(doc), before)


class Gtk4WidgetFactory(ToolkitApp):
    argv = ["gtk4-widget-factory"]
    name = "gtk4-widget-factory"
    title = "GTK Widget Factory"
    ready = staticmethod(lambda acc: True)

    @classmethod
    def setUpClass(cls):
        # GTK 4.8 does not register this application on the private desktop's accessibility
        # bus: it is started and followed through its X window alone.
        cls.scratch = tempfile.mkdtemp(prefix="kavio-toolkit-")
        # Its animations, drawn with software GL, keep nearly two cores busy on an idle machine
        # (894 against 107 CPU ticks in 5 s with cairo), so that beside other work it answers
        # too slowly to be read within a run's 20 seconds. The renderer changes nothing it shows
        # to accessibility.
        proc = subprocess.Popen(cls.argv, env=dict(DESK.env, GSK_RENDERER="cairo"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.app = h.App(DESK, proc, cls.argv)
        DESK.apps.append(cls.app)
        # Software rendering on a busy machine can take most of a minute to show it.
        h.wait_until(lambda: h.wm_lists(DESK, cls.app.pid, cls.title), timeout=120,
                     what="the GTK 4 window managed")

    def tearDown(self):
        self.assertTrue(self.app.running(), "%s died" % self.argv[0])

    def test_outline_and_search_show_the_window(self):
        # GTK 4.8 registers this application on some desktops and not on others (it emits events
        # but never embeds itself): the observer says which, and the agent must agree.
        try:
            registered = h.wait_until(lambda: h.app_for_pid(self.app.pid), timeout=5.0,
                                      what="the registration")
        except TimeoutError:
            registered = None
        # What the test needs is the window and a few elements in it. The whole factory, asked one
        # request at a time of a GTK 4 that software-renders beside other work, can pass the run's
        # 20-second limit: the outline is cut at a few dozen elements instead.
        r = agent("ui_inspect", {"app": self.name, "max_items": 40})
        if registered is None:
            self.assertEqual(
                r.reply,
                {"ok": False, "error": "Widget Factory has no windows Kavio can read. It may be "
                 "minimised, on another workspace, or not show its interface to accessibility "
                 "tools."})
            return
        self.assertTrue(r.ok, r)
        self.assertIn('[w0] Window "', r.output)
        self.assertGreater(len(r.output.splitlines()), 3, r.output)

    def test_plain_requests_give_the_same_answers(self):
        self.assertEqual(agent("ui_find", {"app": self.name, "label": "e"}).out,
                         agent("ui_find", {"app": self.name, "label": "e"}, path=PLAIN).out)


class Gtk4Calculator(ToolkitApp):
    """GTK 4.8 sets VISIBLE but never SHOWING: what is visible with a place of its own is shown."""
    argv = ["gnome-calculator"]
    name = "calculator"
    title = "Calculator"
    expect = ("Undo",)
    ready = staticmethod(
        lambda acc: len(h.find_all(acc, role="push button", max_nodes=400)) >= 30)

    def test_buttons_are_listed_and_pressed(self):
        undo = h.find(self.app.acc, role="push button", name="Undo")
        self.assertNotIn("showing", h.states(undo))
        r = agent("ui_inspect", {"app": self.name})
        self.assertGreaterEqual(r.output.count(" Button "), 30, r)
        for label in ("1", "2", "\u00d7", "7", "="):
            self.act(label=label, role="button", action="press")
        h.wait_until(lambda: h.find_all(self.app.acc, max_nodes=400,
                                        pred=lambda a: h.text(a).strip() == "84"),
                     what="84 on the display")
        r = agent("ui_find", {"app": self.name, "label": "84"})
        self.assertIn('value="84"', r.output)

    def test_names_and_places_are_what_the_screen_shows(self):
        warnings = self.app.stderr().count("Screen coordinates not supported")
        r = agent("ui_inspect", {"app": self.name})
        # GTK 4.8 names a button by its label twice and an unnamed widget by its class.
        seven = h.find(self.app.acc, role="push button", name="7 7")
        self.assertIn('Button "7" @', r.output)
        self.assertNotRegex(r.output, r'"Gtk[A-Z][A-Za-z]*"')
        r = agent("ui_find", {"app": self.name, "label": "Clear Display", "role": "button"})
        self.assertIn('Button "Clear Display [Escape]"', r.output)
        # It places elements relative to their window and warns on every request for screen
        # coordinates: none is sent.
        self.assertEqual(self.app.stderr().count("Screen coordinates not supported"), warnings)
        # The place listed is where the button is on the screen: a real click there presses it.
        r = agent("ui_find", {"app": self.name, "label": "7", "role": "button"})
        m = re.search(r'Button "7" @(-?\d+),(-?\d+) (\d+)x(\d+)', r.output)
        self.assertIsNotNone(m, r)
        x, y, w, hgt = (int(v) for v in m.groups())
        self.assertNotEqual((x, y), tuple(h.extents(seven)[:2]), "window-relative, not moved")
        def display():
            return [h.text(a).strip() for a in h.find_all(
                self.app.acc, max_nodes=400, pred=lambda a: "Text" in a.get_interfaces())]

        before = display()
        env = dict(os.environ, **DESK.env)
        subprocess.run(["xdotool", "mousemove", str(x + 3), str(y + 3), "click", "1"], env=env,
                       check=True)
        h.wait_until(lambda: display() != before and any(t.endswith("7") for t in display()),
                     what="7 on the display")


    def test_background_clicks_press_the_buttons(self):
        # GTK 4 drops X events sent by other clients: each click presses the button at its point.
        r = agent("windows", {"app": self.name})
        wx, wy = (int(v) for v in re.search(r"@(-?\d+),(-?\d+)", r.output).groups())
        self.act(label="Clear Display", role="button", action="press")
        for label in ("9", "\u2212", "4", "="):
            r = agent("ui_find", {"app": self.name, "label": label, "role": "button"})
            m = re.search(r'Button "%s" @(-?\d+),(-?\d+) (\d+)x(\d+)' % label, r.output)
            self.assertIsNotNone(m, r)
            x, y, w, hgt = (int(v) for v in m.groups())
            r = agent("bg_click", {"app": self.name, "x": x - wx + w // 2, "y": y - wy + hgt // 2})
            self.assertTrue(r.ok, r)
        h.wait_until(lambda: h.find_all(self.app.acc, max_nodes=400,
                                        pred=lambda a: h.text(a).strip() == "5"),
                     what="5 on the display")


class Gtk4Form(ToolkitApp):
    """GTK 4 drops the X events other clients send, and shows which field has the keyboard focus
    only while its window is active: clicks press what lies at the point and typed text goes in at
    the caret of the focused field, through the accessibility bus. The form reports on its
    standard output what pyatspi cannot read in GTK 4.8 (an entry's text), its presses, its
    active state and its focus."""
    argv = ["/usr/bin/python3", os.path.join(APPS, "gtk4_form.py")]
    name = "org.kavio.Gtk4Form"
    title = "Kavio GTK 4 Form"
    expect = ("Count",)
    ready = staticmethod(window_named("Kavio GTK 4 Form"))

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, **DESK.env),
                              check=True, capture_output=True, text=True).stdout.split()

    def activate(self, pid):
        win = h.wait_until(lambda: self.xdo("search", "--onlyvisible", "--pid", str(pid)),
                           what="the window of %d" % pid)[0]
        h.wait_until(lambda: self.xdo("windowactivate", "--sync", win) is not None and
                     self.xdo("getactivewindow") == [win], what="window %s active" % win)
        return win

    def lines(self, prefix):
        return [l for l in self.app.stdout().splitlines() if l.startswith(prefix)]

    def setUp(self):
        super().setUp()
        # Another window to make active: an xterm, which is not on the accessibility bus.
        argv = ["xterm", "-geometry", "40x10+0+0"]
        self.other = h.App(DESK, subprocess.Popen(argv, env=DESK.env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL), argv)
        DESK.apps.append(self.other)
        self.addCleanup(self.other.quit)
        # The window manager activates a new window once it maps: only then is the stage set.
        self.activate(self.other.pid)

    def test_a_background_click_presses_the_button(self):
        r = agent("ui_find", {"app": self.name, "label": "Count", "role": "button"})
        bx, by = (int(v) for v in
                  re.search(r'Button "Count" @(-?\d+),(-?\d+)', r.output).groups())
        wx, wy = (int(v) for v in re.search(
            r"@(-?\d+),(-?\d+)", agent("windows", {"app": self.name}).output).groups())
        other = self.activate(self.other.pid)
        pointer = self.xdo("getmouselocation")[:2]
        before = len(self.lines("pressed:"))
        r = agent("bg_click", {"app": self.name, "x": bx - wx + 10, "y": by - wy + 8})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: len(self.lines("pressed:")) == before + 1, what="the press")
        r = agent("bg_click", {"app": self.name, "x": bx - wx + 10, "y": by - wy + 8,
                               "double": True})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: len(self.lines("pressed:")) == before + 3, what="two more presses")
        # Below the button lies the text view: nothing there is pressed, and the reply says so.
        r = agent("bg_click", {"app": self.name, "x": bx - wx + 10, "y": by - wy + 80})
        self.assertEqual(r.reply["error"], "Nothing at %d,%d in python3's window can be clicked "
                         "in the background. Use ui_act instead." % (bx - wx + 10, by - wy + 80))
        time.sleep(0.5)
        self.assertEqual(len(self.lines("pressed:")), before + 3)
        self.assertEqual(self.xdo("getactivewindow"), [other])
        self.assertEqual(self.xdo("getmouselocation")[:2], pointer)

    def test_typing_goes_to_the_focused_field(self):
        self.activate(self.app.pid)
        entry = h.find(self.app.acc, role="text", pred=lambda a: "multi line" not in h.states(a))
        h.wait_until(lambda: "focused" in h.states(entry), what="the entry focused")
        # What the entry holds (GTK 4.8 reads it as empty: the form says), the caret at its end.
        start = self.lines("entry:")
        before = ast.literal_eval(start[-1][len("entry: "):]) if start else "Hello "
        entry.queryText().setCaretOffset(len(before))
        h.wait_until(lambda: entry.queryText().caretOffset == len(before), what="the caret")
        focus = self.lines("focus:")
        text = "w\u00f6rld \U0001F600 and a text of more than sixteen units"
        r = agent("bg_type", {"app": self.name, "text": text})
        self.assertTrue(r.ok, r)
        # Each piece went in after the one before, at the caret, as typing puts it.
        h.wait_until(lambda: self.lines("entry:")[-1:] == ["entry: %r" % (before + text)],
                     what="the typed text (have %r)" % self.lines("entry:")[len(start):])
        self.assertEqual(entry.queryText().caretOffset, len(before + text))
        self.assertEqual(self.lines("focus:"), focus)
        self.assertIn("focused", h.states(entry))
        # No accessibility request presses a key: only an element whose shortcut the key is could
        # take it, and the form has none. Refused, not claimed; nothing arrives.
        r = agent("bg_keys", {"app": self.name, "keys": "return"})
        self.assertEqual(r.reply["error"],
                         "python3 has no menu item or button whose shortcut is return; nothing "
                         "was pressed.")
        self.assertEqual(self.lines("entry:")[-1:], ["entry: %r" % (before + text)])

    def test_set_value_fills_the_entry(self):
        # GTK 4.8 reads an entry's text as empty, so the write is confirmed by its length.
        r = agent("ui_inspect", {"app": self.name})
        field = re.search(r"\[([^\]]+)\] TextField", r.output).group(1)
        self.act(id=field, action="set_value", value="Set by the agent")
        h.wait_until(lambda: self.lines("entry:")[-1:] == ["entry: 'Set by the agent'"],
                     what="the entry's text")

    def test_typing_into_a_background_window_is_refused(self):
        # In the background no element is FOCUSED: the agent cannot tell where the text would go.
        self.activate(self.other.pid)
        entry = h.find(self.app.acc, role="text", pred=lambda a: "multi line" not in h.states(a))
        h.wait_until(lambda: "focused" not in h.states(entry), what="the entry's focus cleared")
        before = self.lines("entry:")
        r = agent("bg_type", {"app": self.name, "text": "lost?"})
        self.assertEqual(r.reply["error"], "python3 shows no focused text field that background "
                         "typing can reach; nothing was typed. Use ui_act to set the field's "
                         "value instead.")
        time.sleep(0.5)
        self.assertEqual(self.lines("entry:"), before)


class TextEditor(ToolkitApp):
    """GNOME's text editor (GTK 4 and libadwaita). What it shows lies in stacks whose pages have no
    place of their own, and every page stays VISIBLE at its last place; its menu is a popover that
    reaches past the window; GTK 4.8 answers "" for a whole text; its shortcuts are written only
    in its tooltips."""
    argv = ["gnome-text-editor"]
    name = "gnome-text-editor"
    title = "Text Editor"  # every tab's title ends so
    expect = ("New tab (Ctrl+T)",)
    startup = 120.0

    @classmethod
    def command(cls):
        path = os.path.join(cls.scratch, "notes.txt")
        with open(path, "w") as f:
            f.write("Hello from the editor\nSecond line\n")
        # Its settings, state and drafts stay in the scratch folder; software GL would keep two
        # cores busy (see Gtk4WidgetFactory).
        cls.env = {"GSK_RENDERER": "cairo", "GSETTINGS_BACKEND": "memory",
                   "XDG_DATA_HOME": cls.scratch, "XDG_STATE_HOME": cls.scratch,
                   "XDG_CONFIG_HOME": cls.scratch, "XDG_CACHE_HOME": cls.scratch}
        return cls.argv + ["--standalone", path]

    def whole_text(self, acc):
        t = acc.queryText()
        return t.getText(0, t.characterCount)  # GTK 4.8 answers "" up to -1

    def frame(self):
        return h.find(self.app.acc, role="frame")

    def text_views(self):
        return h.find_all(self.app.acc, role="text", max_nodes=2000,
                          pred=lambda a: "multi line" in h.states(a))

    def test_the_document_and_its_name_are_listed(self):
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        self.assertTrue(r.ok, r)
        shown = [v for v in self.text_views() if "focused" in h.states(v)] or self.text_views()
        lines = [l for l in r.output.splitlines() if " TextArea " in l]
        self.assertEqual(len(lines), 1, r.output)  # only the page shown
        self.assertIn('value="%s"' % self.whole_text(shown[0]).replace("\n", "\\n")[:40],
                      lines[0])
        # Names GTK 4.8 makes of type names are no labels.
        self.assertNotRegex(r.output, r'"(Gtk|Adw|Editor)[A-Z][A-Za-z]*"')
        # The Open button's caption, a label inside it, is its name, said once.
        h.find(self.app.acc, role="label", name="Open",
               pred=lambda a: h.role_name(a.parent.parent) == "push button")
        self.assertIn('Button "Open"', r.output)
        self.assertNotIn('StaticText "Open"', r.output)
        r = agent("ui_find", {"app": self.name, "label": self.whole_text(shown[0])[:20]})
        self.assertIn("TextArea", r.output)

    def test_the_popover_menu_is_listed_and_pressed(self):
        def menus():
            return h.find_all(self.app.acc, role="menu", max_nodes=2000)

        self.assertEqual(menus(), [])
        # One button named Menu: the menu button around it offers no press of its own.
        r = agent("ui_find", {"app": self.name, "label": "Menu", "role": "button"})
        self.assertEqual(r.output.count(' Button "Menu"'), 1, r.output)
        self.act(label="Menu", role="button", action="press")
        try:
            h.wait_until(menus, what="the popover open")
            r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
            for line in ('MenuItem "Keyboard Shortcuts"', 'MenuItem "Save As…"',
                         # past the window's right edge, on the popover
                         'CheckBox "Dark style"'):
                self.assertIn(line, r.output)
            wx, wy, ww, wh = (int(v) for v in re.search(
                r'\[w0\] Window "[^"]*" @(-?\d+),(-?\d+) (\d+)x(\d+)', r.output).groups())
            dark = re.search(r'CheckBox "Dark style" value="\d" @(-?\d+),', r.output)
            self.assertGreaterEqual(int(dark.group(1)), wx + ww)
        finally:
            self.act(label="Menu", role="button", action="press")
        h.wait_until(lambda: not menus(), what="the popover closed")

    def test_typing_and_shortcuts_in_the_background(self):
        env = dict(os.environ, **DESK.env)
        win = h.wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)], env=env,
            capture_output=True, text=True).stdout.split(), what="the window")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", win], env=env, check=True)
        # The user clicks into the document (the menu's test may have left the focus on a button).
        geometry = subprocess.run(["xdotool", "getwindowgeometry", win], env=env, check=True,
                                  capture_output=True, text=True).stdout
        wx, wy = (int(v) for v in re.search(r"Position: (-?\d+),(-?\d+)", geometry).groups())
        # Every tab's view lies at the same place (a hidden one keeps its last size): the middle
        # of the smallest is in the one shown.
        e = min((v.queryComponent().getExtents(h.atspi().WINDOW_COORDS)
                 for v in self.text_views()), key=lambda r: r.height)
        subprocess.run(["xdotool", "mousemove", str(wx + e.x + e.width // 2),
                        str(wy + e.y + e.height // 2), "click", "1"], env=env, check=True)
        h.wait_until(lambda: any("focused" in h.states(v) for v in self.text_views()),
                     what="a text view focused")
        # Ctrl+T is known from the tooltip of the button that does the same.
        tabs = len(self.text_views())
        r = agent("bg_keys", {"app": self.name, "keys": "ctrl+t"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: len(self.text_views()) == tabs + 1, what="a new tab")
        new = h.wait_until(lambda: [v for v in self.text_views()
                                    if "focused" in h.states(v) and not self.whole_text(v)],
                           what="the new tab's view focused")[0]
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        self.assertEqual(len([l for l in r.output.splitlines() if " TextArea " in l]), 1, r.output)
        self.assertNotIn("Hello from the editor", r.output)  # the other tab's page is hidden
        r = agent("bg_type", {"app": self.name, "text": "Typed in the background"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: self.whole_text(new) == "Typed in the background",
                     what="the typed text (have %r)" % self.whole_text(new))
        # A shortcut no element names is refused, not claimed.
        r = agent("bg_keys", {"app": self.name, "keys": "ctrl+alt+shift+f12"})
        self.assertFalse(r.ok, r)
        self.assertIn("nothing was pressed", r.error)


class Nautilus(ToolkitApp):
    """GNOME's file manager (GTK 4): its file grid, path bar and places lie in stacks whose pages
    have no place of their own, and GTK 4.8 names each grid cell by its type."""
    argv = ["nautilus"]
    name = "nautilus"
    title = "files"
    expect = ("Open your personal folder",)
    startup = 120.0

    @classmethod
    def command(cls):
        folder = os.path.join(cls.scratch, "files")
        os.makedirs(os.path.join(folder, "Photos"))
        for name in ("alpha.txt", "beta.pdf"):
            open(os.path.join(folder, name), "w").close()
        cls.env = {"GSK_RENDERER": "cairo", "GSETTINGS_BACKEND": "memory",
                   "XDG_DATA_HOME": cls.scratch, "XDG_STATE_HOME": cls.scratch,
                   "XDG_CONFIG_HOME": cls.scratch, "XDG_CACHE_HOME": cls.scratch}
        return cls.argv + ["--new-window", folder]

    def test_the_folder_its_path_and_the_places_are_listed(self):
        names = h.wait_until(lambda: {a.name for a in h.find_all(
            self.app.acc, role="table cell", max_nodes=3000)} >= {"Photos", "alpha.txt",
                                                                  "beta.pdf"},
            timeout=60, what="the folder's files in the grid")
        self.assertTrue(names)
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        self.assertTrue(r.ok, r)
        for line in ('Cell "Photos"', 'Cell "alpha.txt"', 'Cell "beta.pdf"', 'Button "files"',
                     'Row "Open the trash"'):
            self.assertIn(line, r.output)
        self.assertNotIn("NautilusGridCell", r.output)
        r = agent("ui_find", {"app": self.name, "label": "beta.pdf", "role": "cell"})
        self.assertIn('Cell "beta.pdf"', r.output)


class FeatherPad(MenuPressTask, TypingTask, ToolkitApp):
    argv = ["featherpad"]
    env = QT_ON
    name = "featherpad"
    title = "Untitled"
    expect = ("File", "Open")

    def test_fill_and_read_the_document(self):
        r = agent("ui_inspect", {"app": self.name})
        m = re.search(r"\[([^\]]+)\] TextArea", r.output)
        self.assertIsNotNone(m, r)
        area = m.group(1)
        self.act(id=area, action="set_value", value="Qt five text")
        doc = h.find(self.app.acc, pred=lambda a: a.getRoleName() in ("text", "document text")
                     and "editable" in h.states(a) and "multi line" in h.states(a))
        h.wait_until(lambda: h.text(doc) == "Qt five text", what="the document text")
        r = self.act(id=area, action="read")
        self.assertEqual(r.output, "Qt five text")

    def test_a_background_click_moves_the_caret_and_qt_asks_to_be_activated(self):
        # Qt asks the window manager to activate a window on any button press into it while it is
        # not Qt's focused window (QXcbWindow's press handling), with the event's own time, and
        # nothing in the event keeps it from asking: the limit README states. The click itself
        # lands, and the pointer stays where it was.
        env = dict(os.environ, **DESK.env)

        def xdo(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, check=True,
                                  capture_output=True, text=True).stdout.split()

        doc = h.find(self.app.acc, pred=lambda a: h.role_name(a) in ("text", "document text")
                     and {"editable", "multi line"} <= h.states(a))
        doc.queryEditableText().setTextContents("first line\n" * 5)
        text = doc.queryText()
        text.setCaretOffset(text.characterCount)
        dx, dy, dw, dh = h.extents(doc)
        wx, wy = (int(v) for v in re.search(
            r"@(-?\d+),(-?\d+)", agent("windows", {"app": self.name}).output).groups())
        other = DESK.launch(["gtk3-widget-factory"], ready=h.has_window)
        try:
            other_win = h.wait_until(lambda: xdo("search", "--onlyvisible", "--pid",
                                                 str(other.pid)), what="the other window")[0]
            h.wait_until(lambda: xdo("windowactivate", "--sync", other_win) is not None and
                         xdo("getactivewindow") == [other_win], what="the other window active")
            pointer = xdo("getmouselocation")[:2]
            # Near the start of the document's first line.
            r = agent("bg_click", {"app": self.name, "x": dx - wx + 8, "y": dy - wy + 8})
            self.assertTrue(r.ok, r)
            h.wait_until(lambda: text.caretOffset < 3, what="the caret moved by the click")
            ours = xdo("search", "--onlyvisible", "--pid", str(self.app.pid))
            h.wait_until(lambda: xdo("getactivewindow")[0] in ours, what="Qt's activation")
            self.assertEqual(xdo("getmouselocation")[:2], pointer)
        finally:
            other.quit()


class PyQt5Form(FormTask, ToolkitApp):
    argv = ["/usr/bin/python3", os.path.join(APPS, "qt_form.py"), "5"]
    env = QT_ON
    ready = staticmethod(window_named("Kavio Qt Form"))
    name = "qt_form"
    title = "Kavio Qt Form"
    expect = ("Name", "Subscribe", "Submit")


    def test_a_checkable_tool_button_runs_its_action(self):
        # Qt's own accessible toggle would show the button checked and never run the action; the
        # press is a click, and the action's command is what the observer sees.
        shown = h.find(self.app.acc, role="label", name="Sidebar hidden")
        r = self.act(label="Show Sidebar", role="checkbox")
        self.assertTrue(r.output.startswith("press done on "), r)
        h.wait_until(lambda: shown.name == "Sidebar shown", what="the sidebar action")
        self.act(label="Show Sidebar", role="checkbox")
        h.wait_until(lambda: shown.name == "Sidebar hidden", what="the sidebar action again")

    def test_a_disabled_button_is_refused(self):
        r = agent("ui_act", {"app": self.name, "label": "Archive"})
        self.assertFalse(r.ok, r)
        self.assertTrue(r.error.endswith(" is disabled; nothing was pressed."), r)
        self.assertTrue(h.find(self.app.acc, role="label", name="Nothing archived"))


class PyQt6Form(PyQt5Form):
    argv = ["/usr/bin/python3", os.path.join(APPS, "qt_form.py"), "6"]


class PyQt6PlainForm(PyQt5Form):
    """The top level is a plain widget, which Qt gives the filler role: still a window."""
    argv = ["/usr/bin/python3", os.path.join(APPS, "qt_form.py"), "6", "plain"]

    def test_the_top_level_is_a_window(self):
        top = [self.app.acc.getChildAtIndex(i) for i in range(self.app.acc.childCount)]
        self.assertIn("filler", [t.getRoleName() for t in top])
        r = agent("ui_inspect", {"app": self.name})
        self.assertRegex(r.output, r'\n\[w0\] Window "Kavio Qt Form"')


class SwingForm(FormTask, ToolkitApp):
    env = {"JAVA_TOOL_OPTIONS": "-Djavax.accessibility.assistive_technologies="
           "org.GNOME.Accessibility.AtkWrapper"}
    ready = staticmethod(window_named("Kavio Swing Form"))
    name = "Kavio Swing Form"
    title = "Kavio Swing Form"
    expect = ("Name", "Subscribe", "Submit")

    @classmethod
    def command(cls):
        return ["java", "-cp", "/usr/share/java/java-atk-wrapper.jar",
                os.path.join(APPS, "SwingForm.java")]

    argv = ["java"]


def page_lines(outline):
    """The lines of a web page in an outline, from its WebArea down, without ids or places."""
    lines = outline.splitlines()
    start = next(i for i, l in enumerate(lines) if "WebArea" in l)
    depth = len(lines[start]) - len(lines[start].lstrip())
    page = [lines[start]]
    for l in lines[start + 1:]:
        if len(l) - len(l.lstrip()) <= depth:
            break
        page.append(l)
    return "\n".join(re.sub(r"\[[^]]*\] | @.*$", "", l.strip()) for l in page[1:])


def text_or_none(acc):
    try:
        return h.text(acc)
    except Exception:  # no Text interface
        return None


class FirefoxForm(ToolkitApp):
    env = {"GNOME_ACCESSIBILITY": "1", "MOZ_DISABLE_CONTENT_SANDBOX": "1"}
    # The page's objects come from its content process a while after the window's, the table's
    # last, and are marked showing later still: ready when the form's field has its name and the
    # table's last cell is showing (a walk that is quick enough otherwise reads the page before
    # its table is on screen).
    ready = staticmethod(lambda acc: window_named("Kavio Web Form")(acc) and h.find_all(
        acc, role="entry", name="Name", max_nodes=3000) and h.find_all(
        acc, role="table cell", pred=lambda a: "42" in (a.name, text_or_none(a))
        and "showing" in h.states(a), max_nodes=3000))
    name = "firefox"
    title = "Kavio Web Form"
    expect = ("Name",)
    argv = ["firefox-esr"]

    @classmethod
    def command(cls):
        profile = tempfile.mkdtemp(prefix="kavio-firefox-")
        cls.profile = profile
        return ["firefox-esr", "--no-remote", "--profile", profile,
                "file://" + os.path.join(APPS, "form.html")]

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def test_fill_press_and_read(self):
        field = self.find_id("Name", role="textfield")
        # Gecko answers a write of a web input's text with success and leaves the text as it was:
        # the agent finds the text unchanged and says so.
        r = agent("ui_act", {"app": self.name, "id": field, "action": "set_value", "value": "Ada"})
        self.assertFalse(r.ok, r)
        self.assertTrue(r.error.endswith(
            " refused set_value on %s (the field does not hold the new value afterwards: it may "
            "be read-only, or not accept that value)." % field), r)
        entry = h.find(self.app.acc, role="entry", name="Name")
        self.assertEqual(h.text(entry), "")
        # A paragraph's text is text on the page: listed, and found by its text.
        r = agent("ui_find", {"app": self.name, "label": "Nothing submitted yet."})
        self.assertIn('StaticText value="Nothing submitted yet."', r.output)
        # Gecko offers the Hyperlink interface on its buttons too; a push button is a button.
        r = agent("ui_find", {"app": self.name, "label": "Send message", "role": "button"})
        self.assertTrue(r.ok, r)
        self.assertIn('Button "Send message"', r.output)
        self.act(label="Send message", role="button")
        h.wait_until(
            lambda: h.find_all(self.app.acc, pred=lambda a: a.getRoleName() == "paragraph"
                               and h.text(a).startswith("Submitted: name=")),
            what="the submitted paragraph")
        r = agent("ui_find", {"app": self.name, "label": "Submitted: name="})
        self.assertIn('StaticText value="Submitted: name="', r.output)

    def test_an_empty_field_and_a_select_read_as_shown(self):
        # Gecko names both by their labels; what they show is the empty text and "Green".
        entry = h.find(self.app.acc, role="entry", name="Name")
        self.assertEqual(h.text(entry), "")
        select = h.find(self.app.acc, role="combo box", name="Colour")
        options = h.find_all(select, role="menu item") + h.find_all(select, role="option")
        self.assertEqual([o.name for o in options if "selected" in h.states(o)], ["Green"])
        r = self.act(id=self.find_id("Name", role="textfield"), action="read")
        self.assertEqual(r.output, "")
        r = self.act(label="Colour", action="read")
        self.assertEqual(r.output, "Green")

    def test_page_text_and_table_cells(self):
        # The observer's view: a section holding text and a link, a table with a header row.
        section = h.find(self.app.acc, role="section",
                         pred=lambda a: h.text(a).startswith("Messages stay on this page."))
        self.assertEqual(h.role_name(section.getChildAtIndex(0)), "link")
        r = agent("ui_inspect", {"app": self.name})
        page = page_lines(r.output)
        for line in ('StaticText value="Messages stay on this page."', 'Link "Top"'):
            self.assertIn(line, page)
        # Gecko gives a cell's text as its name or, at other moments, as its value: what the user
        # needs is that each cell is listed with its text.
        for cell in ("Sender", "Count", "Grace", "42"):
            self.assertRegex(page, r'(?m)^Cell (?:"%s"|value="%s")' % (cell, cell))
        r = agent("ui_find", {"app": self.name, "label": "Messages stay on this page."})
        self.assertIn('StaticText value="Messages stay on this page."', r.output)

    def test_a_covered_window_still_shows_its_page(self):
        # The page as it reads uncovered, once its table is listed (test_page_text_and_table_cells
        # checks that reading itself).
        before = h.wait_until(lambda: (lambda r: r if "\nCell " in page_lines(r.output) else None)(
            agent("ui_inspect", {"app": self.name})), what="the page with its table")
        self.assertIn('Button "Send message"', before.output)
        cover = DESK.launch(["gtk3-widget-factory"], ready=h.has_window)
        try:
            env = dict(os.environ, **DESK.env)
            found = h.wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(cover.pid)], env=env,
                capture_output=True, text=True).stdout.split(), what="the covering window")
            button = h.find(self.app.acc, role="push button", name="Send message")

            def covered():
                # Placed again until it covers: the window manager may place it after a move.
                for w in found:
                    for how in (["windowmove", w, "0", "0"], ["windowsize", w, "1280", "1024"],
                                ["windowraise", w]):
                        subprocess.run(["xdotool"] + how, env=env, check=True)
                # Gecko clears SHOWING on everything a window covers.
                return "showing" not in h.states(button)

            h.wait_until(covered, interval=0.5, what="the page covered")
            r = agent("ui_inspect", {"app": self.name})
            self.assertTrue(r.ok, r)
            # The page reads as it did uncovered (ids aside); the other tabs' pages stay out, as
            # do closed popups.
            self.assertEqual(page_lines(r.output), page_lines(before.output))
            self.assertIn('Button "Send message"', page_lines(r.output))
            self.assertEqual(r.output.count("WebArea"), 1, r.output)
            self.assertNotIn("MenuItem", r.output)
            r = agent("ui_find", {"app": self.name, "label": "Send message", "role": "button"})
            self.assertTrue(r.ok, r)
        finally:
            cover.quit()


class ChromiumForm(ToolkitApp):
    # Chromium joins the accessibility bus only where GNOME_ACCESSIBILITY says so (the switch alone
    # does not), and builds its pages' objects at once only with the switch.
    env = {"GNOME_ACCESSIBILITY": "1"}
    ready = staticmethod(lambda acc: window_named("Kavio Web Form")(acc) and h.find_all(
        acc, role="entry", name="Name", max_nodes=3000))
    name = "chromium"
    title = "Kavio Web Form"
    expect = ("Name", "Send message")
    argv = ["chromium"]

    @classmethod
    def command(cls):
        argv = ["chromium", "--user-data-dir=" + os.path.join(cls.scratch, "profile"),
                "--force-renderer-accessibility", "--no-first-run", "--no-default-browser-check",
                "--disable-gpu", "--password-store=basic", "--disable-background-networking",
                "--disable-component-update", "file://" + os.path.join(APPS, "form.html")]
        # Its sandbox refuses to start as root (the CI's throwaway root).
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        return argv

    def result(self):
        return h.find(self.app.acc, role="paragraph",
                      pred=lambda a: a.getAttributes().count("id:result") == 1)

    def test_type_press_and_read(self):
        field = self.find_id("Name", role="textfield")
        self.act(id=field, action="focus")
        entry = h.find(self.app.acc, role="entry", name="Name")
        h.wait_until(lambda: "focused" in h.states(entry), what="the field focused")
        r = agent("bg_type", {"app": self.name, "text": "Ada"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: h.text(entry) == "Ada", what="the typed name")
        # Chromium offers the Hyperlink interface on every object: a push button is a button.
        r = agent("ui_find", {"app": self.name, "label": "Send message", "role": "button"})
        self.assertTrue(r.ok, r)
        self.assertIn('Button "Send message"', r.output)
        self.act(label="Send message", role="button")
        h.wait_until(lambda: h.text(self.result()) == "Submitted: name=Ada",
                     what="the submitted paragraph")
        # The paragraph is one line, whose run of text is not listed again beneath it.
        r = agent("ui_find", {"app": self.name, "label": "Submitted: name=Ada"})
        self.assertTrue(r.ok, r)
        self.assertEqual(len(r.output.splitlines()), 1, r.output)
        self.assertIn('StaticText "Submitted: name=Ada"', r.output)

    def test_page_text_once_and_no_closed_popups(self):
        r = agent("ui_inspect", {"app": self.name})
        self.assertTrue(r.ok, r)
        page = page_lines(r.output).splitlines()
        for line in ('Heading "Kavio Web Form"', 'StaticText "Messages stay on this page."',
                     'Cell "Sender"', 'Cell "Count"', 'Cell "Grace"', 'Cell "42"',
                     'StaticText "Name"'):
            self.assertEqual(page.count(line), 1, "%s in\n%s" % (line, "\n".join(page)))
        self.assertEqual(len([l for l in page if l.startswith('Link "Top"')]), 1, page)
        # A text run is a line only where nothing above it says it (none here).
        self.assertFalse([l for l in page if l.startswith('StaticText "Kavio Web Form"')], page)
        # The observer sees the same runs of text as objects of their own.
        heading = h.find(self.app.acc, role="heading", name="Kavio Web Form")
        self.assertEqual(h.role_name(heading.getChildAtIndex(0)), "static")
        # Its address bar's closed suggestion windows claim to be showing; only the window the
        # screen shows is listed.
        windows = [l for l in r.output.splitlines() if l.startswith("[w")]
        self.assertEqual(len(windows), 1, windows)

    def test_choose_an_option_of_the_select(self):
        select = h.find(self.app.acc, role="combo box", name="Colour")

        def chosen():
            return [o.name for o in h.find_all(select, role="menu item")
                    if "selected" in h.states(o)]

        self.assertEqual(chosen(), ["Green"])
        r = agent("ui_find", {"app": self.name, "label": "Colour", "role": "popup"})
        self.assertIn('PopUpButton "Colour" value="Green"', r.output)
        for option in ("Blue", "Green"):
            # Its press opens the list, or closes it where it is open (choosing may leave it so).
            if "expanded" not in h.states(select):
                self.act(label="Colour", role="popup")
            h.wait_until(lambda: "expanded" in h.states(select), what="the list open")
            self.act(label=option, role="menuitem")
            h.wait_until(lambda: chosen() == [option], what="%s chosen" % option)
        # Closed again, as the page was.
        if "expanded" in h.states(select):
            self.act(label="Colour", role="popup")
        h.wait_until(lambda: "expanded" not in h.states(select), what="the list closed")


def write_pdf(path, pages):
    """A PDF of one 400 x 300 point page per list of lines, in Helvetica."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>" % (
                " ".join("%d 0 R" % (4 + 2 * i) for i in range(len(pages))), len(pages)),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for lines in pages:
        body = "BT /F1 20 Tf 40 220 Td 24 TL %s ET" % " ".join("(%s) Tj T*" % l for l in lines)
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /Font "
                    "<< /F1 3 0 R >> >> /Contents %d 0 R >>" % (len(objs) + 2))
        objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body))
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (i + 1, o)).encode("ascii")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode("ascii")
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objs) + 1, xref)).encode("ascii")
    with open(path, "wb") as f:
        f.write(out)


class Evince(ToolkitApp):
    env = {"GSETTINGS_BACKEND": "memory"}
    # Ready once the document's first page is there with its text.
    ready = staticmethod(lambda acc: window_named("report.pdf")(acc) and h.find_all(
        acc, role="page", pred=lambda a: h.text(a).startswith("Quarterly report")))
    name = "evince"
    title = "report.pdf"
    expect = ("Find",)
    argv = ["evince"]

    @classmethod
    def command(cls):
        pdf = os.path.join(cls.scratch, "report.pdf")
        write_pdf(pdf, [["Quarterly report for Kavio", "Revenue grew by twelve percent"],
                        ["Second page text"]])
        return ["evince", pdf]

    def test_the_page_on_screen_is_read_and_found_by_its_text(self):
        pages = h.find_all(self.app.acc, role="page")
        self.assertEqual(len(pages), 2)
        first = h.text(pages[0])
        self.assertEqual(first, "Quarterly report for Kavio\nRevenue grew by twelve percent")
        r = agent("ui_find", {"app": self.name, "label": "Revenue grew"})
        self.assertTrue(r.ok, r)
        lines = r.output.splitlines()
        self.assertEqual(len(lines), 1, r.output)
        self.assertIn('StaticText "Quarterly report for Kavio\\nRevenue grew', lines[0])
        r = self.act(label="Revenue grew", action="read")
        self.assertEqual(r.output, first)
        # The second page lies below the view (Evince marks it showing all the same): the outline
        # shows what is on screen.
        view = h.extents(pages[0].parent)
        below = h.extents(pages[1])
        self.assertGreaterEqual(below[1], view[1] + view[3])
        r = agent("ui_inspect", {"app": self.name})
        self.assertIn("Revenue grew", r.output)
        self.assertNotIn("Second page text", r.output)


def window_lines(outline):
    return [l for l in outline.splitlines() if re.match(r"\s*\[[^\]]*\] Window\b", l)]


class KWrite(ToolkitApp):
    env = QT_ON
    name = "kwrite"
    title = "note.txt"
    expect = ("File", "Save")
    argv = ["kwrite"]

    @classmethod
    def command(cls):
        cls.path = os.path.join(cls.scratch, "note.txt")
        with open(cls.path, "w") as f:
            f.write("line one\n")
        return ["kwrite", cls.path]

    def test_type_and_save_the_file(self):
        r = agent("ui_inspect", {"app": self.name})
        # KDE's main window inside Qt's main window is a part of the window, and the menu bar's
        # separators are no titles: one window, every menu-bar title named.
        self.assertEqual(len(window_lines(r.output)), 1, r.output)
        self.assertFalse(re.search(r"MenuBarItem(?! \")", r.output), r.output)
        doc = h.find(self.app.acc, pred=lambda a: h.role_name(a) in ("text", "document text")
                     and {"editable", "multi line"} <= h.states(a))
        # The editor offers no way to write its text: the user's way is typing into it (it has
        # the focus of its window).
        r = agent("bg_type", {"app": self.name, "text": "Typed by kavio. "})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: "Typed by kavio. " in h.text(doc), what="the typed text")
        self.act(label="Save", role="button")

        def saved():
            with open(self.path) as f:
                return "Typed by kavio. " in f.read()

        h.wait_until(saved, what="the file saved")


    def test_items_of_closed_menus_have_no_place(self):
        # Qt places them as they would stand in their open menu, which is nowhere on screen.
        save = h.find(self.app.acc, role="menu item", name="Save As...")
        self.assertNotIn("showing", h.states(save))
        r = agent("ui_inspect", {"app": self.name, "include_menu": True, "max_items": 1500})
        items = [l for l in r.output.splitlines() if " MenuItem " in l]
        self.assertIn('MenuItem "Save As..."', "\n".join(items))
        self.assertEqual([l for l in items if " @" in l], [])


class Dolphin(ToolkitApp):
    env = QT_ON
    name = "dolphin"
    title = "folder"
    expect = ("alpha.txt", "beta.txt")
    argv = ["dolphin"]

    @classmethod
    def command(cls):
        folder = os.path.join(cls.scratch, "folder")
        os.makedirs(folder)
        for f in ("alpha.txt", "beta.txt"):
            open(os.path.join(folder, f), "w").close()
        return ["dolphin", "--new-window", folder]

    def test_the_files_are_listed_and_the_path_bar_goes_up(self):
        r = agent("ui_inspect", {"app": self.name})
        for line in ('Cell "alpha.txt"', 'Cell "beta.txt"'):
            self.assertIn(line, r.output)
        # The status bar's text is listed.
        status = h.wait_until(lambda: h.find_all(
            self.app.acc, role="label", pred=lambda a: a.name.startswith("2 Files")),
            what="the status bar's count")[0]
        # So is the free space, a widget that draws its name.
        free = h.wait_until(lambda: h.find_all(
            self.app.acc, role="filler", pred=lambda a: a.name.endswith(" free")),
            what="the free space shown")[0]
        self.assertEqual(free.childCount, 0)
        r = agent("ui_inspect", {"app": self.name})
        self.assertIn('StaticText "%s"' % status.name, r.output)
        # (The figure changes as the disk fills: its form is compared.)
        self.assertRegex(r.output, r'StaticText "[0-9.,]+ [KMGT]?i?B free"')
        parent = os.path.basename(self.scratch)
        frame = h.find(self.app.acc, role="frame", max_nodes=5)
        # The path bar's buttons answer the mouse alone (Qt's accessible press of one does
        # nothing): a click at its place goes up.
        r = agent("ui_find", {"app": self.name, "label": parent, "role": "button"})
        bx, by, bw, bh = (int(v) for v in re.search(r"@(-?\d+),(-?\d+) (\d+)x(\d+)",
                                                     r.output).groups())
        wx, wy = (int(v) for v in re.search(
            r"@(-?\d+),(-?\d+)", agent("windows", {"app": self.name}).output).groups())
        try:
            r = agent("bg_click", {"app": self.name, "x": bx - wx + bw // 2,
                                   "y": by - wy + bh // 2})
            self.assertTrue(r.ok, r)
            h.wait_until(lambda: frame.name.startswith(parent), what="the parent folder shown")
        finally:
            agent("ui_act", {"app": self.name, "label": "Back", "role": "button"})
        h.wait_until(lambda: frame.name.startswith("folder"), what="the folder shown again")


class KeePassXC(ToolkitApp):
    env = QT_ON
    name = "keepassxc"
    title = "KeePassXC"
    expect = ("Create new database",)
    argv = ["keepassxc"]

    @classmethod
    def command(cls):
        # Its settings stay in the test's own folders.
        # It runs once per user unless its socket's folder differs (TMPDIR).
        cls.env = dict(QT_ON, TMPDIR=cls.scratch,
                       XDG_CONFIG_HOME=os.path.join(cls.scratch, "config"),
                       XDG_CACHE_HOME=os.path.join(cls.scratch, "cache"),
                       XDG_DATA_HOME=os.path.join(cls.scratch, "data"))
        return cls.argv

    def test_the_password_generator_opens_and_closes(self):
        def generator():  # its length slider
            return h.find_all(self.app.acc, role="slider", pred=lambda a: "showing" in h.states(a))

        self.assertEqual(generator(), [])
        self.act(label="Password Generator", role="checkbox")
        h.wait_until(generator, what="the generator shown")
        r = agent("ui_inspect", {"app": self.name})
        for line in ('Button "Regenerate password"', 'Slider "Password length"'):
            self.assertIn(line, r.output)
        self.act(label="Close", role="button")
        h.wait_until(lambda: not generator(), what="the generator closed")


class XfceTerminal(ToolkitApp):
    name = "xfce4-terminal"
    title = "Terminal"
    expect = ("File",)
    argv = ["xfce4-terminal"]

    @classmethod
    def command(cls):
        return ["xfce4-terminal", "--disable-server", "--working-directory=" + cls.scratch]

    def test_a_typed_command_runs_in_the_shell(self):
        r = agent("ui_inspect", {"app": self.name})
        # One tab, which the terminal does not show: no tab is listed.
        self.assertNotRegex(r.output, r"\] Tab\b")
        self.assertIn('TextArea "Terminal"', r.output)
        r = agent("bg_type", {"app": self.name, "text": "echo kavio > typed.txt\n"})
        self.assertTrue(r.ok, r)
        out = os.path.join(self.scratch, "typed.txt")

        def written():
            with open(out) as f:
                return f.read() == "kavio\n"

        h.wait_until(lambda: os.path.exists(out) and written(), what="the command's file")


class Geany(ToolkitApp):
    name = "geany"
    title = "prog.c"
    expect = ("File", "Compile")
    argv = ["geany"]

    @classmethod
    def command(cls):
        cls.path = os.path.join(cls.scratch, "prog.c")
        with open(cls.path, "w") as f:
            f.write("int main(void)\n{\n  return 0;\n}\n")
        return ["geany", "--new-instance", "--config", os.path.join(cls.scratch, "config"),
                cls.path]

    def test_the_status_bar_and_the_document(self):
        status = h.find(self.app.acc, role="status bar", max_nodes=3000)
        h.wait_until(lambda: status.name, what="a status message")
        r = agent("ui_inspect", {"app": self.name})
        self.assertIn('StaticText "%s"' % status.name, r.output)
        self.assertIn(r'value="int main(void)\n{', r.output)


class Gimp(ToolkitApp):
    # GTK 2 loads its accessibility modules only where GTK_MODULES names them.
    env = {"GTK_MODULES": "gail:atk-bridge", "GNOME_ACCESSIBILITY": "1"}
    name = "gimp"
    title = "GNU Image Manipulation Program"
    expect = ("File", "Filters")
    argv = ["gimp"]
    startup = 120.0

    @classmethod
    def command(cls):
        cls.env = dict(cls.env, GIMP2_DIRECTORY=os.path.join(cls.scratch, "gimp"))
        return ["gimp", "--new-instance", "--no-splash", "--no-data", "--no-fonts"]

    def complaints(self):
        # GTK 2's bridge fails these assertions itself when a dialog opens or closes, also when
        # only the observer opens and closes it.
        own = ("gail_container_ref_child: assertion '(i >= 0)' failed",
               "g_signal_emit_by_name: assertion 'G_TYPE_CHECK_INSTANCE (instance)' failed")
        return [l for l in super().complaints() if not l.endswith(own)]

    def test_unnamed_tool_buttons_get_no_made_up_name(self):
        tools = h.find_all(self.app.acc, role="toggle button",
                           pred=lambda a: not a.name and "showing" in h.states(a))
        self.assertGreater(len(tools), 5)
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        self.assertNotIn('"Toggle"', r.output)
        self.assertGreater(len(re.findall(r"\] CheckBox value=", r.output)), 5)

    def test_a_dialog_in_front_is_window_0_for_every_command(self):
        def dialogs():
            return [w for w in self.app.acc if w is not None and w.name == "Create a New Image"
                    and "showing" in h.states(w)]

        r = agent("ui_find", {"app": self.name, "label": "New...", "role": "menuitem"})
        self.assertTrue(r.ok, r)
        item = re.search(r"^\[(m[^\]]*)\] MenuItem \"New...\"", r.output, re.M).group(1)
        self.act(id=item)
        h.wait_until(dialogs, timeout=60.0, what="the new image dialog")
        try:
            # The window manager stacks it in front once it manages it.
            h.wait_until(lambda: agent("windows", {"app": self.name}).output.startswith(
                '[0] "Create a New Image"'), what="the dialog first in the window list")
            r = agent("ui_inspect", {"app": self.name, "window": 0})
            self.assertTrue(r.output.splitlines()[1].startswith('[w0] Window "Create a New Image"'),
                            r.output)
            # The menu bar is still the main window's.
            r = agent("ui_inspect", {"app": self.name, "include_menu": True, "max_items": 1500})
            self.assertRegex(r.output, r'(?m)^ *\[m\.\d+\] MenuBarItem "File"')
        finally:
            agent("ui_act", {"app": self.name, "label": "Cancel", "role": "button"})
        h.wait_until(lambda: not dialogs(), what="the dialog closed")


class ZenityList(ToolkitApp):
    """A GTK 3 tree view of 400 rows, most of them scrolled away: GTK marks every row showing, and
    places those it does not draw nowhere."""

    name = "zenity"
    title = "Kavio rows"
    expect = ("Item 0",)
    argv = ["zenity"]

    @classmethod
    def command(cls):
        rows = []
        for i in range(400):
            rows += ["Item %d" % i, str(i * 7)]
        return ["zenity", "--list", "--title=Kavio rows", "--width=320", "--height=300",
                "--column=Name", "--column=Count"] + rows

    def test_only_the_rows_in_view_are_listed(self):
        table = h.find(self.app.acc, role="table", max_nodes=200)
        self.assertGreater(table.childCount, 800)
        tx, ty, tw, th = h.extents(table)
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        cells = re.findall(r'\] Cell "([^"]*)" @(-?\d+),(-?\d+) (\d+)x(\d+)', r.output)
        self.assertIn("Item 0", [c[0] for c in cells])
        self.assertNotIn("Item 399", [c[0] for c in cells])
        self.assertLess(len(cells), 100)
        # Every cell listed has a place, within the view.
        self.assertEqual(len(cells), r.output.count("] Cell"))
        for name, x, y, w, hh in cells:
            self.assertTrue(int(y) < ty + th and int(y) + int(hh) > ty, (name, y))


class ScaledPlaces:
    """A toolkit drawing at a scale of its own: its places are in its own units, and the agent lists
    them in the X server's pixels, so the window's outline place is where the window list puts it
    and a background click at a button's listed centre presses it."""

    button = None

    def pressed(self):
        raise NotImplementedError

    def test_a_click_at_the_listed_centre_presses_the_button(self):
        r = agent("windows", {"app": self.name})
        wx, wy, ww, wh = (int(v) for v in re.search(
            r"@(-?\d+),(-?\d+) (\d+)x(\d+)", r.output).groups())
        r = agent("ui_inspect", {"app": self.name})
        ox, oy, ow, oh = (int(v) for v in re.search(
            r"\[w0\] Window \"[^\"]*\" @(-?\d+),(-?\d+) (\d+)x(\d+)", r.output).groups())
        # The outline's window is the window list's, give or take the frame's title and border.
        self.assertLess(abs(ow - ww), 12, (r.output, wx, wy, ww, wh))
        self.assertLess(abs(oh - wh), 60, (r.output, wx, wy, ww, wh))
        r = agent("ui_find", {"app": self.name, "label": self.button, "role": "button"})
        bx, by, bw, bh = (int(v) for v in re.search(
            r"@(-?\d+),(-?\d+) (\d+)x(\d+)", r.output).groups())
        self.assertFalse(self.pressed())
        r = agent("bg_click", {"app": self.name, "x": bx - wx + bw // 2, "y": by - wy + bh // 2})
        self.assertTrue(r.ok, r)
        h.wait_until(self.pressed, what="the button pressed by the click")


class ScaledQt(ScaledPlaces, ToolkitApp):
    argv = ["/usr/bin/python3", os.path.join(APPS, "qt_form.py"), "5"]
    env = dict(QT_ON, QT_SCALE_FACTOR="1.5")
    ready = staticmethod(window_named("Kavio Qt Form"))
    name = "qt_form"
    title = "Kavio Qt Form"
    button = "Submit"

    def pressed(self):
        return h.find_all(self.app.acc, pred=lambda a: a.name.startswith("Submitted"))


class ScaledGtk3(ScaledPlaces, ToolkitApp):
    argv = ["/usr/bin/python3", os.path.join(APPS, "gtk_press.py")]
    env = {"GDK_SCALE": "2"}
    ready = staticmethod(window_named("Kavio Press"))
    name = "gtk_press"
    title = "Kavio Press"
    button = "Press me"

    def pressed(self):
        return h.find_all(self.app.acc, role="label", name="Pressed")


class LibreOffice(ToolkitApp):
    env = {"SAL_USE_VCLPLUGIN": "gtk3"}
    name = "libreoffice"
    startup = 120.0

    office = "/usr/lib/libreoffice/program/soffice.bin"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kavio-toolkit-")
        # A new profile makes the office restart itself once (status 81), which its launcher
        # scripts would handle: it is made beforehand, without a window.
        for _ in range(3):
            done = subprocess.run([cls.office, cls.profile(), "--headless", "--terminate_after_init"],
                                  env=dict(DESK.env, **cls.env), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=180)
            if done.returncode != 81:
                break
        cls.app = DESK.launch(cls.command(), ready=cls.ready, timeout=cls.startup, env=cls.env)
        cls.wait_for_window()

    @classmethod
    def profile(cls):
        return "-env:UserInstallation=file://" + cls.scratch + "/profile"

    @classmethod
    def command(cls):
        # The office process itself, not its launcher scripts: the observer finds it by its pid.
        return [cls.office, cls.profile(), "--norestore", "--nologo", "--nofirststartwizard",
                cls.document]


class Writer(LibreOffice):
    argv = ["soffice", "--writer"]
    ready = staticmethod(window_named("paragraph.fodt - LibreOffice Writer"))
    title = "paragraph.fodt - LibreOffice Writer"
    expect = ("File",)

    @classmethod
    def command(cls):
        # A copy: the office writes its lock file beside the document it opens.
        cls.document = os.path.join(cls.scratch, "paragraph.fodt")
        shutil.copy(os.path.join(APPS, "paragraph.fodt"), cls.document)
        return super().command()

    def test_a_paragraph_is_text(self):
        text = "The quick brown fox writes in Writer."
        paragraph = h.find(self.app.acc, role="paragraph", pred=lambda a: h.text(a) == text,
                           into_managed=True)
        self.assertIn("showing", h.states(paragraph))
        r = agent("ui_inspect", {"app": self.name})
        self.assertIn('StaticText value="%s"' % text, r.output)
        # LibreOffice keeps a menu bar of its own, of no height, beside GTK's: one is listed.
        self.assertEqual(r.output.count('MenuBarItem "File"'), 1, r.output)
        r = agent("ui_find", {"app": self.name, "label": text})
        self.assertIn('StaticText value="%s"' % text, r.output)

    def test_press_bold(self):
        bold = h.find(self.app.acc, role="toggle button", name="Bold",
                      pred=lambda a: "showing" in h.states(a), into_managed=False)
        self.assertNotIn("checked", h.states(bold))
        # A toggle button is listed as a check box.
        self.act(label="Bold", role="checkbox")
        h.wait_until(lambda: {"checked", "pressed"} & h.states(bold), what="Bold pressed")


class Calc(LibreOffice):
    argv = ["soffice", "--calc"]
    document = "--calc"
    ready = staticmethod(window_named("Untitled 1 - LibreOffice Calc"))
    title = "Untitled 1 - LibreOffice Calc"
    expect = ("File",)

    @staticmethod
    def resident_kb(pid):
        with open("/proc/%d/status" % pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    # Named to run first: the Name Box shows the selected cell, which the next test changes.
    def test_1_sheet_stays_responsive(self):
        # The sheet claims 2^31 - 1 cells and keeps every cell object it is asked for: the agent
        # lists none of them and asks nothing of the sheet as a whole, so the whole walk ends,
        # the application keeps answering, and walks leave nothing behind in it (listing the
        # cells on screen left about 4.5 MB a walk).
        r = agent("ui_inspect", {"app": self.name, "max_items": 1500})
        self.assertTrue(r.ok, r)
        self.assertIn('MenuBarItem "File"', r.output)
        self.assertNotIn("Cell ", r.output)
        before = self.resident_kb(self.app.pid)
        for _ in range(5):
            self.assertTrue(agent("ui_inspect", {"app": self.name, "max_items": 1500}).ok)
            self.assertTrue(agent("ui_find", {"app": self.name, "label": "Sort Ascending"}).ok)
        grown = self.resident_kb(self.app.pid) - before
        self.assertLess(grown, 8000, "Calc grew by %d kB over ten walks" % grown)
        self.tearDown()
        # LibreOffice 7.4 gives its Name Box no accessible name: the box is an unnamed entry
        # showing the cell reference.
        r = agent("ui_find", {"app": self.name, "label": "Name Box"})
        self.assertEqual(r.reply, {"ok": True, "output":
                                   'No element matching "Name Box" in LibreOffice Calc.'})
        self.assertEqual(h.find_all(self.app.acc, name="Name Box", into_managed=False), [])
        r = agent("ui_find", {"app": self.name, "label": "A1", "role": "textfield"})
        self.assertTrue(r.ok, r)
        self.assertTrue('TextField value="A1"' in r.output, r)

    def test_2_fill_and_read_a_cell(self):
        self.act(label="C3", role="cell", action="set_value", value="42")
        sheet = h.find(self.app.acc, role="table", into_managed=False)
        cell = sheet.queryTable().getAccessibleAt(2, 2)
        h.wait_until(lambda: h.text(cell) == "42", what="the cell's text")
        r = self.act(label="C3", role="cell", action="read")
        self.assertEqual(r.output, "42")


def load_tests(loader, tests, pattern):
    return h.shuffled(loader, (Mousepad, Gtk4WidgetFactory, Gtk4Calculator, Gtk4Form, TextEditor,
                               Nautilus, FeatherPad,
                               PyQt5Form, PyQt6Form, PyQt6PlainForm, SwingForm, FirefoxForm,
                               ChromiumForm, Evince, KWrite, Dolphin, KeePassXC, XfceTerminal,
                               Geany, Gimp, ZenityList, ScaledQt, ScaledGtk3, Writer, Calc))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    PLAIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
