"""The agent against real applications on a private desktop: status, ui_inspect, ui_find and
ui_act on the GTK widget factory and a 2000-row zenity list, with pyatspi confirming each effect.

    /usr/bin/python3 tests/e2e/test_atspi.py path/to/kavio-agent [unittest options]
"""

import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

AGENT = None
DESK = None
FACTORY = None
ZENITY = None
ROWS = 2000

LINE = re.compile(
    r'^(?P<indent> *)\[(?P<id>[^\]]+)\] (?P<role>\S+)(?: "(?P<label>[^"]*)")?'
    r'(?: value="(?P<value>[^"]*)")?(?: @(?P<x>-?\d+),(?P<y>-?\d+) (?P<w>-?\d+)x(?P<h>-?\d+))?$'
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
                else:  # unnamed: the agent falls back to the subrole (GtkSwitch: "Switch")
                    self.assertIn(n["label"], (None, "Switch", "Toggle"))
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

    def test_zenity_list_is_cut_at_the_cap(self):
        r = agent("ui_inspect", {"app": "zenity", "max_items": 1500})
        self.assertTrue(r.ok, r)
        nodes = parse(r.output)
        self.assertEqual(len(nodes), 1500)
        self.assertEqual(
            r.output.split("\n")[-1], "\u2026truncated at 1500 items; pass window or a smaller area."
        )
        cells = [n for n in nodes if n["role"] == "Cell"]
        self.assertEqual(cells[0]["label"], "row0")
        self.assertEqual(h.resolve_id(ZENITY.acc, cells[0]["id"]).name, "row0")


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

    def test_last_row_of_a_large_list(self):
        r = agent("ui_find", {"app": "zenity", "label": "row1999"})
        self.assertTrue(r.ok, r)
        nodes = parse(r.output)
        self.assertEqual([(n["role"], n["label"]) for n in nodes], [("Cell", "row1999")])
        self.assertEqual(h.resolve_id(ZENITY.acc, nodes[0]["id"]).name, "row1999")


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
            {"ok": False, "error": "The app refused raise on %s (AX error -25206)." % box["id"]},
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
        start = time.monotonic()
        FACTORY.stop_signal()
        try:
            inspect = agent("ui_inspect", {"app": "Widget Factory"}, timeout=30)
            act = agent("ui_act", {"app": "Widget Factory", "id": some_id}, timeout=30)
            again = agent("ui_find", {"app": "Widget Factory", "label": "entry"}, timeout=30)
        finally:
            FACTORY.cont_signal()
        total = time.monotonic() - start
        for run in (inspect, act, again):
            self.assertEqual(run.status, 0, run)
            self.assertIsNotNone(run.reply, run)
            self.assertLess(run.wall, 5.0, run)
        self.assertEqual(inspect.reply["ok"], False, inspect)
        self.assertIn("has no windows Kavio can read", inspect.error)
        self.assertEqual(act.reply["ok"], False, act)
        self.assertLess(total, 12.0)
        # Once continued it answers again.
        h.wait_until(lambda: agent("ui_inspect", {"app": "Widget Factory"}).ok, 20,
                     what="the factory to answer again")


class Vanishing(unittest.TestCase):
    def test_app_that_exits_during_a_walk(self):
        replies = {}

        def run():
            replies["run"] = agent("ui_inspect", {"app": "zenity", "max_items": 1500}, timeout=60)

        t = threading.Thread(target=run)
        t.start()
        time.sleep(0.6)
        os.kill(ZENITY.pid, signal.SIGKILL)
        t.join(60)
        r = replies.get("run")
        self.assertIsNotNone(r)
        self.assertEqual(r.status, 0, r)
        self.assertIsNotNone(r.reply, r)
        self.assertEqual(r.err, "")
        self.assertEqual(len(r.out.splitlines()), 1)
        # Later runs find it gone.
        r = agent("ui_inspect", {"app": "zenity"})
        self.assertEqual(r.reply, {"ok": False, "error": "zenity is not running. Open it first."})


class HostileApplication(unittest.TestCase):
    """A program on the accessibility bus answers GetApplicationBusAddress with an address of the
    unixexec: transport, which would run a shell command as the agent's user on every run."""

    def test_its_address_is_never_used(self):
        marker = os.path.join(DESK.state, "owned")
        address = "unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20" + marker
        hostile = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "apps", "hostile_app.py"), address],
            env=DESK.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(hostile.stdout.readline().strip(), "ready")
            for command, params in (("status", None),
                                    ("ui_find", {"app": "Widget Factory", "label": "checkbutton"}),
                                    ("ui_inspect", {"app": "Hostile"})):
                with self.subTest(command=command):
                    r = agent(command, params)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(r.err, "", r)
                    self.assertIsNotNone(r.reply, r)
                    if command != "ui_inspect":
                        self.assertTrue(r.ok, r)
            time.sleep(0.5)
            self.assertFalse(os.path.exists(marker), "the agent ran the application's command")
        finally:
            hostile.kill()
            hostile.wait()
            hostile.stdout.close()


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
            self.assertLess(took, 6.0)
        finally:
            if launcher:
                launcher.kill()
                launcher.wait()
                launcher.stdout.close()
            os.kill(pid, signal.SIGTERM)


def load_tests(loader, tests, pattern):
    # The last two disturb the applications, so they run last, in this order.
    suite = unittest.TestSuite()
    for cls in (HostileApplication, SilentBusLauncher, Status, Lookup, Inspect, Find, Act, Unresponsive, Vanishing):
        suite.addTests(loader.loadTestsFromTestCase(cls))
    return suite


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
