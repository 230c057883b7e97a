"""The agent against real applications on a private desktop: status, ui_inspect, ui_find and
ui_act on the GTK widget factory and a 2000-row zenity list, with pyatspi confirming each effect;
and against applications that answer to hurt (tests/e2e/apps/hostile_app.py), with our own bus
connection, the process list and the files they would touch as observers.

    /usr/bin/python3 tests/e2e/test_atspi.py path/to/kavio-agent [unittest options]
    /usr/bin/python3 tests/e2e/test_atspi.py path/to/kavio-agent -k HostileApplication
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

AGENT = None
DESK = None
FACTORY = None
ZENITY = None
ROWS = 2000

LINE = re.compile(
    r'^(?P<indent> *)\[(?P<id>[^\]]+)\] (?P<role>\S+)(?: "(?P<label>[^"]*)")?'
    r'(?: value="(?P<value>[^"]*)")?(?P<disabled> disabled)?'
    r'(?: @(?P<x>-?\d+),(?P<y>-?\d+) (?P<w>-?\d+)x(?P<h>-?\d+))?$'
)


def parse(output):
    """Description lines as dicts (id, role, label, value); other lines are skipped."""
    out = []
    for line in output.split("\n"):
        m = LINE.match(line)
        if m:
            out.append(m.groupdict())
    return out


def agent(command, params=None, **kw):
    return DESK.agent(AGENT, command, params, **kw)


def zenity_ready(acc):
    tables = h.find_all(acc, role="table", max_nodes=50)
    return tables and tables[0].childCount >= ROWS


def setUpModule():
    global DESK, FACTORY, ZENITY
    DESK = h.Desktop()
    try:
        DESK.start()
        FACTORY = DESK.launch(["gtk3-widget-factory"], ready=h.has_window)
        rows = ["row%d" % i for i in range(ROWS)]
        ZENITY = DESK.launch(
            ["zenity", "--list", "--column=Item", "--title=Big list"] + rows, ready=zenity_ready
        )
    except BaseException:
        DESK.stop()
        raise


def tearDownModule():
    DESK.stop()


def active_pid():
    out = subprocess.run(
        ["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=DESK.env, capture_output=True, text=True
    ).stdout
    win = out.strip().split()[-1]
    out = subprocess.run(
        ["xprop", "-id", win, "_NET_WM_PID"], env=DESK.env, capture_output=True, text=True
    ).stdout
    return int(out.strip().split()[-1])


class Status(unittest.TestCase):
    def test_permissions_lock_and_frontmost(self):
        r = agent("status")
        self.assertEqual(r.status, 0, r)
        expect_front = {FACTORY.pid: "Widget Factory", ZENITY.pid: "zenity"}[active_pid()]
        self.assertEqual(
            r.reply,
            {
                "ok": True,
                "accessibility": True,
                "screen_recording": True,
                "locked": False,
                "frontmost": expect_front,
            },
        )


class Lookup(unittest.TestCase):
    def test_display_name_executable_and_prefix_find_the_same_app(self):
        want = agent("ui_find", {"app": "Widget Factory", "label": "checkbutton"})
        self.assertTrue(want.ok, want)
        for name in ["widget factory", "gtk3-widget-factory", "Widg", "org.gtk.WidgetFactory"]:
            with self.subTest(name=name):
                r = agent("ui_find", {"app": name, "label": "checkbutton"})
                self.assertEqual(r.output, want.output, r)

    def test_unknown_app_is_not_running(self):
        r = agent("ui_inspect", {"app": "No Such App"})
        self.assertEqual(r.reply, {"ok": False, "error": "No Such App is not running. Open it first."})


class NoComplaints(unittest.TestCase):
    """GTK asserts, and prints a CRITICAL line, on a request to an interface that the object
    lacks: the agent asks only what each object offers."""

    def test_walks_make_no_assertion_fail(self):
        for app, name in ((FACTORY, "Widget Factory"), (ZENITY, "zenity")):
            with self.subTest(app=name):
                before = app.stderr().count("CRITICAL")
                for command, params in (("ui_inspect", {"app": name, "max_items": 1500}),
                                        ("ui_find", {"app": name, "label": "e"})):
                    self.assertTrue(agent(command, params).ok)
                time.sleep(0.3)
                complaints = [l for l in app.stderr().splitlines() if "CRITICAL" in l]
                self.assertEqual(complaints[before:], [])


class LabelledBy(unittest.TestCase):
    """A text field named only by the label beside it (GTK's mnemonic widget) reads as that label."""

    def test_the_label_names_the_field(self):
        app = DESK.launch(["/usr/bin/python3", os.path.join(HERE, "apps", "labelled_entry.py")],
                          ready=h.has_window)
        try:
            entry = h.find(app.acc, role="text")
            self.assertEqual(entry.name, "")
            labels = [r.getTarget(0).name for r in entry.getRelationSet()
                      if r.getRelationType() == h.atspi().RELATION_LABELLED_BY]
            self.assertEqual(labels, ["Name:"])
            r = agent("ui_inspect", {"app": "labelled_entry.py"})
            self.assertIn('TextField "Name:"', r.output)
            r = agent("ui_find", {"app": "labelled_entry.py", "label": "Name", "role": "textfield"})
            self.assertTrue(r.ok, r)
            self.assertIn('TextField "Name:"', r.output)
        finally:
            app.quit()


class SaysWhatHappened(unittest.TestCase):
    """Controls whose press or reading is easily mistaken, each effect (or its absence) confirmed
    through pyatspi: a disabled button, a notebook tab, an empty field named by its label, a
    drop-down."""

    NAME = "gtk_states.py"

    @classmethod
    def setUpClass(cls):
        cls.app = DESK.launch(["/usr/bin/python3", os.path.join(HERE, "apps", "gtk_states.py")],
                              ready=h.has_window)

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def node(self, label, role):
        r = agent("ui_inspect", {"app": self.NAME})
        self.assertTrue(r.ok, r)
        return next(n for n in parse(r.output) if n["label"] == label and n["role"] == role)

    def test_a_disabled_button_is_refused_and_marked(self):
        button = h.find(self.app.acc, role="push button", name="Archive")
        self.assertNotIn("sensitive", h.states(button))
        node = self.node("Archive", "Button")
        self.assertTrue(node["disabled"], node)
        for params in ({"id": node["id"]}, {"label": "Archive"}):
            r = agent("ui_act", dict(params, app=self.NAME))
            self.assertFalse(r.ok, r)
            self.assertTrue(r.error.endswith(" is disabled; nothing was pressed."), r)
        self.assertEqual(h.find(self.app.acc, role="label", name="Nothing archived").name,
                         "Nothing archived")

    def test_a_tab_is_chosen_through_its_tab_list(self):
        tabs = {t.name: t for t in h.find_all(self.app.acc, role="page tab")}
        self.assertIn("selected", h.states(tabs["First"]))
        r = agent("ui_act", {"app": self.NAME, "label": "Second", "role": "Tab"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: "selected" in h.states(tabs["Second"]), what="the second tab chosen")
        r = agent("ui_act", {"app": self.NAME, "label": "First", "role": "Tab"})
        self.assertTrue(r.ok, r)
        h.wait_until(lambda: "selected" in h.states(tabs["First"]), what="the first tab again")

    def test_a_selection_the_list_accepts_and_does_not_make_is_a_failure(self):
        # A list that answers yes to SelectChild and selects nothing: the agent reads the item
        # back and says so.
        app = Hostile("noopselect")
        try:
            before = app.requests()
            r = agent("ui_act", {"app": "Hostile", "label": "b.txt"})
            self.assertFalse(r.ok, r)
            self.assertTrue(r.error.startswith('Hostile answered that it did press on '), r)
            self.assertIn('Row "b.txt"', r.error)
            self.assertTrue(r.error.endswith(", but nothing changed. Use bg_click at the element's "
                                             "place instead."), r)
            self.assertGreater(app.requests(), before)
        finally:
            app.stop()
        self.assertEqual(app.stderr(), "")

    def test_reading_gives_what_the_control_shows(self):
        entry = h.find(self.app.acc, role="text")
        self.assertEqual(h.text(entry), "")
        combo = h.find(self.app.acc, role="combo box")
        self.assertEqual(combo.name, "Green")
        field = self.node("Notes", "TextField")
        # An empty field reads empty, not as the label that names it.
        self.assertEqual(agent("ui_act", {"app": self.NAME, "id": field["id"],
                                          "action": "read"}).reply, {"ok": True, "output": ""})
        r = agent("ui_act", {"app": self.NAME, "label": "Green", "action": "read"})
        self.assertEqual(r.reply, {"ok": True, "output": "Green"})


class FileChooserRow(unittest.TestCase):
    """A press of a row of GTK's file chooser selects that row, as a click does."""

    def test_pressing_a_row_selects_it(self):
        folder = tempfile.mkdtemp(prefix="kavio-chooser-")
        for name in ("alpha.txt", "form.html", "zeta.txt"):
            open(os.path.join(folder, name), "w").close()
        app = DESK.launch(["/usr/bin/python3", os.path.join(HERE, "apps", "file_chooser.py"),
                           os.path.join(folder, "alpha.txt")], ready=h.has_window)
        try:
            cell = h.wait_until(lambda: h.find(app.acc, role="table cell", name="form.html"),
                                what="the file's row")
            while h.role_name(cell.parent) == "table cell":  # the name beside its icon
                cell = cell.parent
            table = cell.parent.queryTable()
            row = table.getRowAtIndex(cell.getIndexInParent())

            def selected():
                return [r for r in range(table.nRows) if table.isRowSelected(r)]

            h.wait_until(lambda: selected() and row not in selected(), what="another row selected")
            r = agent("ui_act", {"app": "file_chooser.py", "label": "form.html", "role": "cell"})
            self.assertTrue(r.ok, r)
            self.assertEqual(selected(), [row])
            # The dialog answers with that file, not the one selected before.
            r = agent("ui_act", {"app": "file_chooser.py", "label": "OK", "role": "button"})
            self.assertTrue(r.ok, r)
            app.proc.wait(timeout=10)
            self.assertEqual(app.stdout().strip(), os.path.join(folder, "form.html"))
        finally:
            app.quit()
            shutil.rmtree(folder, ignore_errors=True)


class Inspect(unittest.TestCase):
    def test_widget_factory_outline_matches_the_observer(self):
        r = agent("ui_inspect", {"app": "Widget Factory", "max_items": 1500})
        self.assertTrue(r.ok, r)
        lines = r.output.split("\n")
        self.assertEqual(
            lines[0], "Widget Factory UI (ids are for ui_act; positions are screen points):"
        )
        nodes = parse(r.output)
        self.assertEqual(nodes[0]["id"], "w0")
        self.assertEqual(nodes[0]["role"], "Window")
        roles = {n["role"] for n in nodes}
        for role in ["CheckBox", "RadioButton", "TextField", "Button", "StaticText"]:
            self.assertIn(role, roles)
        # Every check box and radio button the agent lists is one on the observer's side, at the
        # place its id names, with the same name and checked state.
        checkable = [n for n in nodes if n["role"] in ("CheckBox", "RadioButton")]
        self.assertGreaterEqual(len(checkable), 10)
        observer_role = {"CheckBox": {"check box", "toggle button"}, "RadioButton": {"radio button"}}
        for n in checkable:
            with self.subTest(id=n["id"]):
                acc = h.resolve_id(FACTORY.acc, n["id"])
                self.assertIsNotNone(acc)
                self.assertIn(acc.getRoleName(), observer_role[n["role"]])
                if acc.name:
                    self.assertEqual(n["label"], acc.name)
                else:  # unnamed: no name is made up for it
                    self.assertIsNone(n["label"])
                st = h.states(acc)
                want = "2" if "indeterminate" in st else "1" if ("checked" in st or "pressed" in st) else "0"
                self.assertEqual(n["value"], want)
        # The observer's showing check boxes are all listed.
        shown = h.find_all(
            FACTORY.acc, role="check box", pred=lambda a: "showing" in h.states(a)
        )
        self.assertEqual(len([n for n in nodes if n["label"] == "checkbutton"]), len(shown))

    def test_each_run_sees_changes_made_by_others(self):
        # The agent reads much of the tree from the answer the application gives each new
        # client; a check box toggled and an entry rewritten by another client in between must
        # show in the next run.
        nodes = parse(agent("ui_inspect", {"app": "Widget Factory", "max_items": 1500}).output)
        box = next(n for n in nodes if n["label"] == "checkbutton" and n["value"] == "0"
                   and "sensitive" in h.states(h.resolve_id(FACTORY.acc, n["id"])))
        box_acc = h.resolve_id(FACTORY.acc, box["id"])
        entry = next(n for n in nodes if n["role"] == "TextField")
        entry_acc = h.resolve_id(FACTORY.acc, entry["id"])
        before = h.text(entry_acc)
        box_acc.queryAction().doAction(0)
        entry_acc.queryEditableText().setTextContents("changed by the observer")
        try:
            h.wait_until(lambda: "checked" in h.states(box_acc), 5, what="the box to be checked")
            h.wait_until(lambda: h.text(entry_acc) == "changed by the observer", 5,
                         what="the entry's new text")
            after = {n["id"]: n for n in
                     parse(agent("ui_inspect", {"app": "Widget Factory", "max_items": 1500}).output)}
            self.assertEqual(after[box["id"]]["value"], "1")
            self.assertEqual(after[entry["id"]]["value"], "changed by the observer")
        finally:
            if "checked" in h.states(box_acc):
                box_acc.queryAction().doAction(0)
            entry_acc.queryEditableText().setTextContents(before)

    def test_zenity_list_shows_the_rows_in_view_and_is_cut_at_the_cap(self):
        # GTK marks all 2000 rows showing and places those it does not draw nowhere: the rows the
        # window shows are listed, placed, and the list is not cut.
        r = agent("ui_inspect", {"app": "zenity", "max_items": 1500})
        self.assertTrue(r.ok, r)
        nodes = parse(r.output)
        rows = [n for n in nodes if n["role"] == "Cell" and n["label"].startswith("row")]
        self.assertGreater(len(rows), 2)
        self.assertLess(len(rows), 200)
        self.assertTrue(all(n["x"] is not None for n in rows), rows)
        self.assertNotIn("truncated", r.output)
        r = agent("ui_inspect", {"app": "zenity", "max_items": 4})
        nodes = parse(r.output)
        self.assertEqual(len(nodes), 4)
        self.assertEqual(
            r.output.split("\n")[-1], "\u2026truncated at 4 items; pass window or a smaller area."
        )
        r = agent("ui_inspect", {"app": "zenity", "max_items": 1500})
        cells = [n for n in parse(r.output) if n["role"] == "Cell"]
        # The column's header is a cell of its table, above the rows.
        self.assertEqual([c["label"] for c in cells[:2]], ["Item", "row0"])
        self.assertEqual(h.role_name(h.resolve_id(ZENITY.acc, cells[0]["id"])), "table column header")
        self.assertEqual(h.resolve_id(ZENITY.acc, cells[1]["id"]).name, "row0")


class Find(unittest.TestCase):
    def test_by_label_and_role(self):
        r = agent("ui_find", {"app": "Widget Factory", "label": "checkbutton", "role": "checkbox"})
        self.assertTrue(r.ok, r)
        nodes = parse(r.output)
        self.assertGreaterEqual(len(nodes), 4)
        self.assertEqual({n["role"] for n in nodes}, {"CheckBox"})
        r = agent("ui_find", {"app": "Widget Factory", "label": "checkbutton", "role": "slider"})
        self.assertEqual(
            r.reply, {"ok": True, "output": 'No element matching "checkbutton" in Widget Factory.'}
        )

    def test_rows_of_a_large_list_are_found_where_the_list_shows_them(self):
        r = agent("ui_find", {"app": "zenity", "label": "row1"})
        self.assertTrue(r.ok, r)
        nodes = parse(r.output)
        self.assertIn(("Cell", "row1"), [(n["role"], n["label"]) for n in nodes])
        found = next(n for n in nodes if n["label"] == "row1")
        self.assertEqual(h.resolve_id(ZENITY.acc, found["id"]).name, "row1")
        # The last row is scrolled away (GTK places it nowhere): not on screen, not found.
        table = h.find(ZENITY.acc, role="table", max_nodes=50)
        last = table.getChildAtIndex(table.childCount - 1)
        self.assertEqual(last.name, "row1999")
        self.assertLess(h.extents(last)[0], -(2 ** 30))
        r = agent("ui_find", {"app": "zenity", "label": "row1999"})
        self.assertEqual(
            r.reply, {"ok": True, "output": 'No element matching "row1999" in zenity.'})


class Act(unittest.TestCase):
    def inspect(self):
        r = agent("ui_inspect", {"app": "Widget Factory", "max_items": 1500})
        self.assertTrue(r.ok, r)
        return parse(r.output)

    def test_press_by_id_from_an_earlier_run_checks_the_box(self):
        nodes = self.inspect()
        box = next(n for n in nodes if n["label"] == "checkbutton" and n["value"] == "0"
                   and "sensitive" in h.states(h.resolve_id(FACTORY.acc, n["id"])))
        acc = h.resolve_id(FACTORY.acc, box["id"])
        self.assertNotIn("checked", h.states(acc))
        # Left as it was found, for the tests that look for an unchecked box.
        self.addCleanup(lambda: "checked" in h.states(acc) and acc.queryAction().doAction(0))
        r = agent("ui_act", {"app": "Widget Factory", "id": box["id"]})
        self.assertEqual(r.reply, {"ok": True, "output": "press done on %s" % box["id"]})
        h.wait_until(lambda: "checked" in h.states(acc), 5, what="the box to be checked")
        r = agent("ui_act", {"app": "Widget Factory", "id": box["id"], "action": "read"})
        self.assertEqual(r.reply, {"ok": True, "output": "1"})

    def test_set_value_then_read_an_entry(self):
        r = agent("ui_find", {"app": "Widget Factory", "label": "entry", "role": "textfield"})
        target = parse(r.output)[0]
        acc = h.resolve_id(FACTORY.acc, target["id"])
        r = agent("ui_act", {"app": "Widget Factory", "id": target["id"], "action": "set_value",
                             "value": "  written by the agent  "})
        self.assertEqual(r.reply, {"ok": True, "output": "set_value done on %s" % target["id"]})
        h.wait_until(lambda: h.text(acc) == "written by the agent", 5, what="the entry's text")
        r = agent("ui_act", {"app": "Widget Factory", "id": target["id"], "action": "read"})
        self.assertEqual(r.reply, {"ok": True, "output": "written by the agent"})

    def test_focus_an_entry(self):
        nodes = [n for n in self.inspect() if n["role"] == "TextField"]
        acc = h.resolve_id(FACTORY.acc, nodes[-1]["id"])
        r = agent("ui_act", {"app": "Widget Factory", "id": nodes[-1]["id"], "action": "focus"})
        self.assertEqual(r.reply, {"ok": True, "output": "focus done on %s" % nodes[-1]["id"]})
        h.wait_until(lambda: "focused" in h.states(acc), 5, what="the entry to have focus")

    def test_show_menu_opens_a_combo_box(self):
        r = agent("ui_find", {"app": "Widget Factory", "label": "Left", "role": "popupbutton"})
        target = parse(r.output)[0]
        combo = h.resolve_id(FACTORY.acc, target["id"])
        menu = h.find(combo, role="menu")
        r = agent("ui_act", {"app": "Widget Factory", "id": target["id"], "action": "show_menu"})
        self.assertEqual(r.reply, {"ok": True, "output": "show_menu done on %s" % target["id"]})
        try:
            h.wait_until(lambda: "showing" in h.states(menu), 5, what="the combo's menu to open")
        finally:
            # The open popup grabs pointer and keyboard; Escape closes it.
            subprocess.run(["xdotool", "key", "Escape"], env=DESK.env)
            h.wait_until(lambda: "showing" not in h.states(menu), 5, what="the menu to close")

    def test_refusal_and_nothing_to_press(self):
        nodes = self.inspect()
        box = next(n for n in nodes if n["role"] == "CheckBox")
        r = agent("ui_act", {"app": "Widget Factory", "id": box["id"], "action": "raise"})
        self.assertEqual(
            r.reply,
            {"ok": False, "error": "Widget Factory refused raise on %s (only a window can be "
             "raised)." % box["id"]},
        )
        label = next(n for n in nodes if n["role"] == "StaticText" and n["label"] == "label")
        r = agent("ui_act", {"app": "Widget Factory", "id": label["id"]})
        self.assertEqual(
            r.reply, {"ok": False, "error": "That element can't be pressed (actions: )."}
        )


class Unresponsive(unittest.TestCase):
    def test_stopped_app_still_gets_replies_within_seconds(self):
        r = agent("ui_inspect", {"app": "Widget Factory"})
        some_id = parse(r.output)[1]["id"]
        FACTORY.stop_signal()
        try:
            inspect = agent("ui_inspect", {"app": "Widget Factory"}, timeout=30)
            # A read: a press queued in the stopped application would land once it continues,
            # and change the factory under the other tests.
            act = agent("ui_act", {"app": "Widget Factory", "id": some_id, "action": "read"},
                        timeout=30)
            again = agent("ui_find", {"app": "Widget Factory", "label": "entry"}, timeout=30)
        finally:
            FACTORY.cont_signal()
        for run in (inspect, act, again):
            self.assertEqual(run.status, 0, run)
            self.assertIsNotNone(run.reply, run)
            # One time-out of 3 s for the stopped application, not one per request; the margin is
            # for a loaded machine.
            self.assertLess(run.wall, 15.0, run)
        self.assertEqual(inspect.reply["ok"], False, inspect)
        self.assertIn("has no windows Kavio can read", inspect.error)
        self.assertEqual(act.reply["ok"], False, act)
        # Once continued it answers again.
        h.wait_until(lambda: agent("ui_inspect", {"app": "Widget Factory"}).ok, 20,
                     what="the factory to answer again")


class Vanishing(unittest.TestCase):
    """An application killed in the middle of a walk: a list of its own, under a name of its own,
    so that the shared applications stay as they were for the other tests, in any order."""

    def test_app_that_exits_during_a_walk(self):
        folder = tempfile.mkdtemp(prefix="kavio-vanishing-")
        program = os.path.join(folder, "vanishing-list")
        os.symlink(shutil.which("zenity"), program)
        victim = DESK.launch([program, "--list", "--column=Item", "--title=Vanishing"]
                             + ["row%d" % i for i in range(ROWS)], ready=zenity_ready)
        try:
            self.walk_while_killed(victim)
        finally:
            victim.quit()
            shutil.rmtree(folder, ignore_errors=True)

    def walk_while_killed(self, victim):
        proc = subprocess.Popen(
            [AGENT, "ui_inspect", json.dumps({"app": "vanishing-list", "max_items": 1500})],
            env=DESK.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Killed once the walk is under way: the agent is connected to the accessibility bus.
        h.wait_until(lambda: proc.poll() is not None or agent_on_bus(proc.pid),
                     what="the agent on the bus")
        os.kill(victim.pid, signal.SIGKILL)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err, b"")
        self.assertEqual(len(out.splitlines()), 1, out)
        self.assertIn(json.loads(out)["ok"], (True, False))
        victim.proc.wait(10)
        # Later runs find it gone.
        r = agent("ui_inspect", {"app": "vanishing-list"})
        self.assertEqual(r.reply, {"ok": False,
                                   "error": "vanishing-list is not running. Open it first."})


def agent_on_bus(pid):
    """Whether the process has a connection open to the accessibility bus (a Unix socket)."""
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


# ---- Applications that answer to hurt -----------------------------------------------------------

HOSTILE_APP = os.path.join(HERE, "apps", "hostile_app.py")
ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
FRAME_PATH = "/org/a11y/atspi/accessible/1"
LABEL_PATH = "/org/a11y/atspi/accessible/2"
PANEL_PATH = "/org/a11y/atspi/accessible/3"
NULL_PATH = "/org/a11y/atspi/null"
CACHE_PATH = "/org/a11y/atspi/cache"
INT_MAX = 2**31 - 1
_a11y_bus = None


def a11y_bus():
    """A connection of our own to the accessibility bus, through GDBus rather than libatspi: it
    reads what the hostile application really sends."""
    global _a11y_bus
    if _a11y_bus is None:
        out = subprocess.run(["xprop", "-root", "AT_SPI_BUS"], env=DESK.env, capture_output=True,
                             text=True, check=True).stdout
        _a11y_bus = Gio.DBusConnection.new_for_address_sync(
            out.split('"')[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    return _a11y_bus


def desktop_processes():
    """The processes that carry this desktop's mark in their environment, as everything started on
    it and everything those start do, by pid with their command names; this test excepted."""
    mark = ("KAVIO_DESKTOP=" + DESK.state).encode()
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % entry) as f:
                out[int(entry)] = f.read().strip()
        except OSError:
            continue
    return out


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Hostile:
    """tests/e2e/apps/hostile_app.py running one variant on the test desktop."""

    def __init__(self, variant, toolkit=None, extra=()):
        self.variant = variant
        self.toolkit = toolkit
        self.count_file = os.path.join(DESK.state, "hostile-count")
        self.marker = os.path.join(DESK.state, "owned")
        self.err_file = os.path.join(DESK.state, "hostile-stderr")
        argv = ["/usr/bin/python3", HOSTILE_APP, variant, "--count-file", self.count_file,
                "--marker", self.marker] + (["--toolkit", toolkit] if toolkit else []) + list(extra)
        with open(self.err_file, "w") as err:
            self.proc = subprocess.Popen(argv, env=DESK.env, stdout=subprocess.PIPE, stderr=err,
                                         text=True)
        words = []
        if select.select([self.proc.stdout], [], [], 60)[0]:
            words = self.proc.stdout.readline().split()
        if len(words) != 2 or words[0] != "ready":
            self.stop()
            raise AssertionError("hostile_app.py %s did not start: %r %s"
                                 % (variant, words, self.stderr()))
        self.name = words[1]

    def requests(self):
        """The method calls it has received so far."""
        with open(self.count_file) as f:
            return int(f.read())

    def stderr(self):
        with open(self.err_file) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()  # a stopped process too
        self.proc.wait()
        self.proc.stdout.close()

    def ask(self, path, iface, member, args=None, timeout_ms=5000):
        """Its answer through our own connection, as a GLib.Variant."""
        return a11y_bus().call_sync(self.name, path, iface, member, args, None,
                                    Gio.DBusCallFlags.NONE, timeout_ms, None)

    def prop(self, path, name, iface=ACCESSIBLE):
        return self.ask(path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (iface, name))).unpack()[0]

    def child_at(self, path, i):
        return self.ask(path, ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (i,))).unpack()[0]

    def address(self):
        return self.ask(ROOT_PATH, "org.a11y.atspi.Application",
                        "GetApplicationBusAddress").unpack()[0]

    def items(self):
        return self.ask(CACHE_PATH, "org.a11y.atspi.Cache", "GetItems", timeout_ms=30000)


class HostileApplication(unittest.TestCase):
    """Programs on the accessibility bus whose answers would make a careless reader run a command,
    start a bus, block, crash or walk for ever (tests/e2e/apps/hostile_app.py). While each is on
    the bus, every run of the agent gives one JSON line with exit status 0 and nothing on standard
    error (where the sanitizers report), within a bound; runs aimed at the widget factory still
    succeed; and no process is started."""

    # Variant, the toolkit it poses as (GTK 3 is read with bulk requests, others with plain ones),
    # bound in seconds on ui_inspect of it, bound on the requests that run makes of it.
    VARIANTS = [
        ("unixexec", "hostile", 10, None),
        ("autolaunch", "hostile", 10, None),
        ("fullqueue", "hostile", 10, None),
        # GTK 3 is asked for its own socket, and the agent connects to it once proven safe.
        ("unixexec", "gtk", 10, None),
        ("autolaunch", "gtk", 10, None),
        ("fullqueue", "gtk", 10, None),
        ("foreignsocket", "gtk", 10, None),
        ("cache-noargs", "gtk", 10, None),
        ("cache-signature", "gtk", 10, None),
        ("cache-maxindex", "gtk", 10, None),
        ("cache-bigcount", "gtk", 10, None),
        ("cache-many", "gtk", 10, None),
        ("cache-emptyname", "gtk", 10, None),
        # A bulk answer past the time-out costs the time-out, not the application: it answered
        # every request before it, and is read with plain requests.
        ("cache-late", "gtk", 10, None),
        ("addflood", "hostile", 10, None),
        ("emptyname", "hostile", 10, None),
        ("emptyname", "gtk", 10, None),
        # The walk examines at most six times the 250-item cap in elements, and lists no more
        # children than it can still examine.
        ("widepanel", "hostile", 10, 10_000),
        ("widepanel", "gtk", 10, 10_000),
        ("nullkids", "hostile", 10, 1_000),
        ("selfkids", "hostile", 10, 10_000),
    ]

    def run_agent(self, command, params, bound):
        """One run, checked for what every run owes: one JSON line, exit status 0, nothing on
        standard error, within `bound` seconds."""
        try:
            r = agent(command, params, timeout=bound + 15)
        except subprocess.TimeoutExpired:
            r = None  # killed
        if r is None:
            self.fail("%s %s: no reply after %d s" % (command, json.dumps(params), bound + 15))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, "", r)
        self.assertEqual(len(r.out.splitlines()), 1, r)
        self.assertIsInstance(r.reply, dict, r)
        self.assertLess(r.wall, bound, r)
        return r

    def inspect(self, app, bound):
        """ui_inspect of the hostile application, and the requests it made of it (reported)."""
        before, start = app.requests(), time.monotonic()
        requests = None
        try:
            r = self.run_agent("ui_inspect", {"app": "Hostile"}, bound)
            requests = app.requests() - before
            return r, requests
        finally:
            if requests is None:
                requests = app.requests() - before
            sys.stderr.write("[%s%s: ui_inspect made %d requests of it in %.1f s] " % (
                app.variant, " as " + app.toolkit if app.toolkit else "", requests,
                time.monotonic() - start))

    @staticmethod
    def reap_new(before):
        """Kills, by pid, the desktop's processes that were not there `before`; returns them."""
        new = {pid: name for pid, name in desktop_processes().items() if pid not in before}
        for pid in new:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return new

    def test_every_variant(self):
        for variant, toolkit, inspect_bound, request_bound in self.VARIANTS:
            with self.subTest(variant=variant, toolkit=toolkit):
                self.check_variant(variant, toolkit, inspect_bound, request_bound)

    def check_variant(self, variant, toolkit, inspect_bound, request_bound):
        before = desktop_processes()
        app = Hostile(variant, toolkit)
        try:
            # It says what it claims to, read without the agent.
            getattr(self, "says_" + variant.replace("-", "_"))(app)
            r = self.run_agent("status", None, 10)
            self.assertTrue(r.ok and r.reply["accessibility"], r)
            r = self.run_agent("windows", {"app": "Widget Factory"}, 10)
            self.assertTrue(r.ok, r)
            r = self.run_agent("ui_find", {"app": "Widget Factory", "label": "checkbutton"}, 10)
            self.assertTrue(r.ok, r)
            self.assertGreaterEqual(len([n for n in parse(r.output) if n["role"] == "CheckBox"]), 4)
            r = self.run_agent("windows", {"app": "Hostile"}, 10)
            self.assertIn('"Hostile window"', r.output or "", r)
            r, requests = self.inspect(app, inspect_bound)
            self.assertTrue(r.ok, r)
            nodes = parse(r.output)
            self.assertEqual((nodes[0]["role"], nodes[0]["label"]), ("Window", "Hostile window"))
            self.assertLessEqual(len(nodes), 250)
            if request_bound is not None:
                self.assertLess(requests, request_bound)
            if variant == "widepanel":
                # Cut at the cap, with what the panel really holds.
                self.assertEqual(len(nodes), 250)
                self.assertIn(("StaticText", "Label 0"), [(n["role"], n["label"]) for n in nodes])
                self.assertTrue(r.output.split("\n")[-1].startswith("\u2026truncated at 250"), r)
        finally:
            app.stop()
            started = self.reap_new(before)
            ran = os.path.exists(app.marker)
            if ran:
                os.remove(app.marker)
        self.assertEqual(started, {}, "processes started while it was on the bus")
        self.assertFalse(ran, "the agent ran the application's command")
        self.assertEqual(app.stderr(), "", "hostile_app.py failed")

    def test_hung_application_costs_one_time_out(self):
        before = desktop_processes()
        app = Hostile("hung")
        try:
            h.wait_until(lambda: process_state(app.proc.pid) == "T", 5, what="it to stop")
            with self.assertRaises(GLib.Error):
                app.ask(ROOT_PATH, ACCESSIBLE, "GetRole", timeout_ms=1000)
            # The agent's own time-out is 3 s: only a run aimed at the hung application waits it
            # out; the others wait a moment for its name at most.
            for command, params in (("status", None), ("windows", {"app": "Widget Factory"}),
                                    ("ui_find", {"app": "Widget Factory", "label": "checkbutton"})):
                with self.subTest(command=command):
                    r = self.run_agent(command, params, 2.5)
                    self.assertTrue(r.ok, r)
            r = self.run_agent("ui_inspect", {"app": "Hostile"}, 6)
            self.assertFalse(r.ok, r)
            self.assertTrue(r.error, r)
        finally:
            app.stop()
            started = self.reap_new(before)
        self.assertEqual(started, {}, "processes started while it was on the bus")

    # ---- what each variant says, read through our own connection ----

    def says_unixexec(self, app):
        self.assertEqual(app.address(),
                         "unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20" + app.marker)

    def says_autolaunch(self, app):
        self.assertEqual(app.address(), "autolaunch:")

    def says_foreignsocket(self, app):
        address = app.address()
        self.assertTrue(address.startswith("unix:"), address)
        self.assertNotIn(str(app.proc.pid), address)

    def says_fullqueue(self, app):
        address = app.address()
        self.assertTrue(address.startswith("unix:path="), address)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            # Not even a place in the queue: a blocking connect would wait for ever.
            with self.assertRaises(BlockingIOError):
                s.connect(address[len("unix:path="):])
        finally:
            s.close()

    def says_cache_noargs(self, app):
        self.assertEqual(app.items().get_type_string(), "()")

    def says_cache_signature(self, app):
        self.assertEqual(app.items().get_type_string(), "(s)")

    def cache_items(self, app):
        v = app.items()
        self.assertEqual(v.get_type_string(), "(a((so)(so)(so)iiassusau))")
        return v

    def says_cache_maxindex(self, app):
        self.assertIn(INT_MAX, [i[3] for i in self.cache_items(app).unpack()[0]])

    def says_cache_bigcount(self, app):
        self.assertIn(50_000_000, [i[4] for i in self.cache_items(app).unpack()[0]])

    def says_cache_many(self, app):
        self.assertGreaterEqual(self.cache_items(app).get_child_value(0).n_children(), 200_000)

    def says_cache_late(self, app):
        start = time.monotonic()
        self.cache_items(app)
        self.assertGreaterEqual(time.monotonic() - start, 3.5)
        self.assertEqual(app.prop(ROOT_PATH, "Name"), "Hostile")

    def says_cache_emptyname(self, app):
        self.assertIn("", [i[0][0] for i in self.cache_items(app).unpack()[0]])

    def says_addflood(self, app):
        # Received in a main context of our own: the default one also serves pyatspi's connection.
        ctx = GLib.MainContext()
        ctx.push_thread_default()
        got = []
        try:
            sid = a11y_bus().signal_subscribe(
                app.name, "org.a11y.atspi.Cache", "AddAccessible", CACHE_PATH, None,
                Gio.DBusSignalFlags.NONE, lambda *a: got.append(a[5].get_type_string()))
            # 50 a second when the machine is idle; a busy one sends fewer, as long as it sends.
            end = time.monotonic() + 30.0
            while time.monotonic() < end and len(got) < 20:
                ctx.iteration(False)
                time.sleep(0.005)
            a11y_bus().signal_unsubscribe(sid)
        finally:
            ctx.pop_thread_default()
        self.assertGreaterEqual(len(got), 20)
        self.assertEqual(set(got), {"(((so)(so)(so)iiassusau))"})

    def says_emptyname(self, app):
        self.assertIn(("", "/x"), app.ask(ROOT_PATH, ACCESSIBLE, "GetChildren").unpack()[0])
        self.assertEqual(app.child_at(FRAME_PATH, 1), ("", "/x"))
        self.assertEqual(app.prop(LABEL_PATH, "Parent"), ("", "/x"))

    def says_widepanel(self, app):
        self.assertEqual(app.prop(PANEL_PATH, "ChildCount"), 100_000)
        self.assertEqual(app.child_at(PANEL_PATH, 99_999), (app.name, "/o/99999"))
        self.assertEqual(app.prop("/o/99999", "Name"), "Button 99999")

    def says_nullkids(self, app):
        self.assertEqual(app.prop(PANEL_PATH, "ChildCount"), INT_MAX)
        for i, name in ((0, app.name), (7, ""), (INT_MAX - 1, app.name)):
            self.assertEqual(app.child_at(PANEL_PATH, i), (name, NULL_PATH))

    def says_selfkids(self, app):
        self.assertEqual(app.prop(PANEL_PATH, "ChildCount"), 1000)
        self.assertEqual(app.child_at(PANEL_PATH, 2), (app.name, "/o/2"))
        self.assertEqual(app.child_at(PANEL_PATH, 999), (app.name, PANEL_PATH))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def bus_name_of(pid):
    """The accessibility bus name of the application of this process, read from the registry."""
    bus = a11y_bus()
    apps = bus.call_sync("org.a11y.atspi.Registry", ROOT_PATH, ACCESSIBLE, "GetChildren", None,
                         None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    for name, _ in apps:
        owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000,
                              None).unpack()[0]
        if owner == pid:
            return name
    raise LookupError("no application of pid %d on the bus" % pid)


class TrustBoundary(unittest.TestCase):
    """What another program says never passes for another program, nor makes a line of a reply."""

    def test_an_object_of_another_application_is_not_listed_or_reached(self):
        # The hostile frame names the widget factory's application root as its second child.
        foreign = "%s:%s" % (bus_name_of(FACTORY.pid), ROOT_PATH)
        app = Hostile("crossref", extra=["--foreign", foreign])
        try:
            self.assertEqual(app.child_at(FRAME_PATH, 1), tuple(foreign.rsplit(":", 1)))
            r = agent("ui_inspect", {"app": "Hostile", "max_items": 1500})
            self.assertEqual([(n["id"], n["role"]) for n in parse(r.output)],
                             [("w0", "Window"), ("w0.0", "StaticText")], r)
            for action in ("read", "set_value"):
                r = agent("ui_act", {"app": "Hostile", "id": "w0.1", "action": action,
                                     "value": "x"})
                self.assertEqual(r.error, "Element w0.1 no longer exists. Run ui_inspect again; "
                                          "the window has changed.", r)
        finally:
            app.stop()
        self.assertEqual(app.stderr(), "")

    def test_names_that_hold_lines_stay_in_their_own(self):
        app = Hostile("forged")
        try:
            for command, params, lines in (
                    ("ui_inspect", {"app": "Hostile"}, 3),
                    ("ui_find", {"app": "Hostile", "label": "Hostile"}, 2),
                    ("ui_act", {"app": "Hostile", "label": "Hostile label", "action": "focus"},
                     1)):
                with self.subTest(command=command):
                    r = agent(command, params)
                    text = r.output or r.error
                    self.assertEqual(len(text.split("\n")), lines, r)
                    self.assertIn(r'Hostile label\n[w0.5] Button "Delete everything"', text)
                    self.assertNotIn("\u202e", text)
                    self.assertNotIn("\x1b", text)
            r = agent("ui_inspect", {"app": "Hostile"})
            self.assertIn(r'[w0] Window "Hostile window\r\n[1] "Bank" @0,0 800x600"', r.output)
        finally:
            app.stop()

    def test_an_application_that_answers_slowly_costs_the_runs_deadline(self):
        # Each answer comes just within the agent's 3-second time-out; the run stops asking at
        # its 20-second limit and says so, rather than listing what it read as the whole.
        app = Hostile("slow")
        try:
            r = agent("ui_inspect", {"app": "Hostile"}, timeout=120)
            self.assertEqual(r.error, "Hostile answers too slowly: the run stopped asking at its "
                                      "20-second limit, before it was done. Check the app's state "
                                      "before trying again.", r)
            self.assertLess(r.wall, 30.0, r)  # 20 s, and a margin for a loaded machine
        finally:
            app.stop()

    def test_root_lists_that_a_client_writes_name_nothing_front_most(self):
        # Any client may write the window manager's properties on the root window.
        def root(prop):
            return subprocess.run(["xprop", "-root", prop], env=DESK.env, capture_output=True,
                                  text=True).stdout

        def set_root(prop, values):
            # Through Xlib itself: xprop writes at most 64 items.
            x = ctypes.CDLL("libX11.so.6")
            x.XOpenDisplay.restype = ctypes.c_void_p
            x.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x.XDefaultRootWindow.restype = ctypes.c_ulong
            x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x.XInternAtom.restype = ctypes.c_ulong
            x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                          ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_void_p, ctypes.c_int]
            x.XCloseDisplay.argtypes = [ctypes.c_void_p]
            d = x.XOpenDisplay(DESK.env["DISPLAY"].encode())
            data = (ctypes.c_long * len(values))(*values)
            XA_WINDOW = 33
            x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, prop.encode(), 0),
                              XA_WINDOW, 32, 0, data, len(values))
            x.XCloseDisplay(d)

        real = agent("windows", {"app": "Widget Factory"})
        front = agent("status").reply["frontmost"]
        saved_active = root("_NET_ACTIVE_WINDOW").split()[-1]
        impostor = Hostile("forged")
        try:
            own = [int(w, 16) for w in root("_NET_CLIENT_LIST").partition("#")[2]
                   .replace(",", " ").split()]
            mine = next(w for w in own if "= %d" % impostor.proc.pid in subprocess.run(
                ["xprop", "-id", str(w), "_NET_WM_PID"], env=DESK.env, capture_output=True,
                text=True).stdout)
            set_root("_NET_ACTIVE_WINDOW", [mine])
            set_root("_NET_CLIENT_LIST", list(range(0x7000000, 0x7000000 + 5000)) + own)
            # Claimed active, but the keyboard focus is elsewhere: not the front-most.
            self.assertEqual(agent("status").reply["frontmost"], front)
            self.assertEqual(agent("windows", {"app": "Widget Factory"}).output, real.output)
        finally:
            impostor.stop()
            set_root("_NET_ACTIVE_WINDOW", [int(saved_active, 16)])

    def test_a_window_that_claims_another_process_is_not_its(self):
        real = agent("windows", {"app": "Widget Factory"})
        self.assertTrue(real.ok, real)
        title = real.output.split('"')[1]
        impostor = Hostile("forged", extra=["--claim-pid", str(FACTORY.pid), "--title", title,
                                            "--class", "Gtk3-widget-factory"])
        try:
            out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=DESK.env,
                                 capture_output=True, text=True).stdout
            claims = [w for w in out.partition("#")[2].replace(",", " ").split()
                      if "= %d" % FACTORY.pid in subprocess.run(
                          ["xprop", "-id", w, "_NET_WM_PID"], env=DESK.env, capture_output=True,
                          text=True).stdout]
            self.assertEqual(len(claims), 2, "the impostor's window claims the factory's pid")
            # Its window is its own, and a class is not a name: it does not run the program of
            # the factory's desktop entry, so "Widget Factory" is the factory alone.
            r = agent("windows", {"app": "Widget Factory"})
            self.assertEqual(r.output, real.output)
            self.assertEqual(agent("windows", {"app": str(FACTORY.pid)}).output, real.output)
            r = agent("windows", {"app": str(impostor.proc.pid)})
            self.assertIn('"%s"' % title, r.output or "", r)
            # What is captured by that name is the factory's window, not the impostor's.
            shot = os.path.join(DESK.state, "impostor.png")
            r = agent("app_screenshot", {"app": "Widget Factory", "out": shot})
            self.assertTrue(r.ok, r)
            width, height = png_size(shot)
            self.assertEqual("%dx%d" % (width, height), real.output.split(" ")[-1])
        finally:
            impostor.stop()


class SilentBusLauncher(unittest.TestCase):
    """Without X, the accessibility bus is asked of the session bus's launcher; one that never
    answers costs the agent's own time-out, not libdbus's 25 s."""

    def test_status_answers_within_the_agents_time_out(self):
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile",
                              "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        address, pid = out[0], int(out[1])
        launcher = None
        try:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY")}
            env["DBUS_SESSION_BUS_ADDRESS"] = address
            launcher = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(HERE, "apps", "silent_launcher.py")], env=env,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.assertEqual(launcher.stdout.readline().strip(), "ready")
            start = time.monotonic()
            r = subprocess.run([AGENT, "status"], env=env, capture_output=True, text=True,
                               timeout=60)
            took = time.monotonic() - start
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, "")
            reply = json.loads(r.stdout)
            self.assertEqual(reply["ok"], True)
            self.assertEqual(reply["accessibility"], False)
            self.assertLess(took, 20.0)  # not libdbus's 25 s, with a margin for a loaded machine
        finally:
            if launcher:
                launcher.kill()
                launcher.wait()
                launcher.stdout.close()
            os.kill(pid, signal.SIGTERM)


def load_tests(loader, tests, pattern):
    return h.shuffled(loader, (HostileApplication, SilentBusLauncher, Status, Lookup,
                               NoComplaints, LabelledBy, SaysWhatHappened, FileChooserRow,
                               Inspect, Find, Act, Unresponsive, Vanishing, TrustBoundary))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
