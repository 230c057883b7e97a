"""`doctor` on a private desktop with applications that are readable and applications that are not:
each is named with its pid, its verdict agrees with what pyatspi sees, and where it is not
readable the reply names the switch its toolkit needs.

    /usr/bin/python3 tests/e2e/test_doctor.py path/to/kavio-agent [unittest options]
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
QT_FORM = os.path.join(HERE, "apps", "qt_form.py")

AGENT = None
DESK = None


def x_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         env=DESK.env, capture_output=True, text=True).stdout
    return out.split()


def start(argv, env=None):
    """An application that may never join the accessibility bus: ready once it shows a window."""
    full = dict(DESK.env, **(env or {}))
    proc = subprocess.Popen(argv, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    app = h.App(DESK, proc, argv)
    DESK.apps.append(app)
    h.wait_until(lambda: x_windows(proc.pid), 90, what="a window of %s" % argv[0])
    return app


def on_bus_with_window(pid):
    acc = h.app_for_pid(pid)
    return acc is not None and h.has_window(acc)


class Doctor(unittest.TestCase):
    # What each is started as, and the words its line must hold when it is not readable.
    APPS = [
        ("gtk3", ["gtk3-widget-factory"], {}, None),
        ("gtk3-no-bridge", ["mousepad"], {"NO_AT_BRIDGE": "1"}, "NO_AT_BRIDGE=1"),
        ("qt-switched-on", ["/usr/bin/python3", QT_FORM], {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
         "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
        # Qt 5 joins the bus without the switch where the desktop's accessibility is on; the
        # verdict must agree with the bus either way.
        ("qt-plain", ["/usr/bin/python3", QT_FORM], {}, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
        ("firefox-plain", ["firefox-esr", "-no-remote", "-profile", None, "about:blank"],
         {"GNOME_ACCESSIBILITY": ""}, "GNOME_ACCESSIBILITY=1"),
        ("xterm", ["xterm"], {}, "XTerm shows nothing"),
    ]

    def test_each_application_with_its_verdict_and_switch(self):
        started = {}
        profile = tempfile.mkdtemp(prefix="kavio-doctor-firefox-")
        try:
            for what, argv, env, _ in self.APPS:
                argv = [profile if a is None else a for a in argv]
                env = {k: v for k, v in env.items() if v}
                started[what] = start(argv, env)
            expected = {}
            for what, _, _, switch in self.APPS:
                pid = started[what].pid
                readable = h.wait_until(lambda: on_bus_with_window(pid), 20,
                                        what="%s on the bus" % what) \
                    if what in ("gtk3", "qt-switched-on") else on_bus_with_window(pid)
                expected[pid] = (what, readable, switch)
            r = DESK.agent(AGENT, "doctor", timeout=120)
            self.assertTrue(r.ok, r)
            self.assertEqual(r.err, "")
            self.assertIs(r.reply["accessibility"], True)
            self.assertIn("Display: X11 (DISPLAY=", r.output)
            listed = {a["pid"]: a for a in r.reply["applications"]}
            for pid, (what, readable, switch) in expected.items():
                with self.subTest(app=what):
                    self.assertIn(pid, listed, r.output)
                    entry = listed[pid]
                    self.assertEqual(entry["readable"], readable, entry)
                    line = [ln for ln in r.output.split("\n") if "(pid %d)" % pid in ln]
                    self.assertEqual(len(line), 1, r.output)
                    if readable:
                        self.assertTrue(line[0].endswith(": readable"), line[0])
                    else:
                        self.assertIn(switch, entry["fix"])
                        self.assertIn(switch, line[0])
            self.assertTrue(expected[started["gtk3"].pid][1])
            self.assertFalse(expected[started["gtk3-no-bridge"].pid][1])
            self.assertFalse(expected[started["firefox-plain"].pid][1])
        finally:
            for app in started.values():
                DESK._stop_process(app.proc, 10.0)
            subprocess.run(["rm", "-rf", profile])


def setUpModule():
    global DESK
    DESK = h.Desktop()
    DESK.start()
    # GNOME_ACCESSIBILITY in this environment would make every Firefox readable.
    DESK.env.pop("GNOME_ACCESSIBILITY", None)


def tearDownModule():
    DESK.stop()


def main():
    global AGENT
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    AGENT = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
