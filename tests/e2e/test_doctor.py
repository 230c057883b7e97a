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
APPS = os.path.join(HERE, "apps")
QT_FORM = os.path.join(APPS, "qt_form.py")

AGENT = None
DESK = None


def x_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         env=DESK.env, capture_output=True, text=True).stdout
    return out.split()


def titled(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         env=DESK.env, capture_output=True, text=True).stdout
    return out.split()


def start(argv, env=None, title=None):
    """An application that may never join the accessibility bus: ready once it shows a window (by
    its title for a toolkit that does not say its process on its windows, as Tk)."""
    full = dict(DESK.env, **(env or {}))
    proc = subprocess.Popen(argv, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    app = h.App(DESK, proc, argv)
    DESK.apps.append(app)
    h.wait_until(lambda: titled(title) if title else x_windows(proc.pid), 90,
                 what="a window of %s" % argv[0])
    return app


def on_bus_with_window(pid):
    acc = h.app_for_pid(pid)
    return acc is not None and h.has_window(acc)


def chromium(profile):
    argv = ["chromium", "--user-data-dir=" + profile, "--no-first-run",
            "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
            "--disable-background-networking", "--disable-component-update",
            "file://" + os.path.join(APPS, "form.html")]
    # Its sandbox refuses to start as root (the CI's throwaway root).
    return argv[:1] + ["--no-sandbox"] + argv[1:] if os.geteuid() == 0 else argv


class Doctor(unittest.TestCase):
    # What each is started as; whether it joins the accessibility bus (True: it must, False: it
    # cannot, None: either, as the desktop decides); the words its line must hold when it is not
    # readable. The toolkits of the end-to-end matrix, started without their switch where they have
    # one (LibreOffice's own widgets are told by their library in the unit tests: the office does
    # not start with them on this desktop).
    APPS = [
        ("gtk3", lambda tmp: ["gtk3-widget-factory"], {}, True, None),
        ("gtk3-no-bridge", lambda tmp: ["mousepad", "--disable-server"], {"NO_AT_BRIDGE": "1"},
         False, "NO_AT_BRIDGE=1"),
        ("gtk4", lambda tmp: ["gnome-calculator"], {}, True, None),
        ("qt-switched-on", lambda tmp: ["/usr/bin/python3", QT_FORM],
         {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, True, None),
        # Qt joins the bus without the switch where the desktop's accessibility is on.
        ("qt-plain", lambda tmp: ["/usr/bin/python3", QT_FORM, "6"], {}, None,
         "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
        ("firefox-plain",
         lambda tmp: ["firefox-esr", "-no-remote", "-profile", tmp + "/firefox", "about:blank"],
         {}, False, "GNOME_ACCESSIBILITY=1"),
        ("chromium-plain", lambda tmp: chromium(tmp + "/chromium"), {}, False,
         "--force-renderer-accessibility"),
        ("java-plain", lambda tmp: ["java", os.path.join(APPS, "SwingForm.java")], {}, False,
         "AtkWrapper"),
        ("gtk2-plain",
         lambda tmp: ["gimp", "--new-instance", "--no-splash", "--no-data", "--no-fonts"],
         {"GIMP2_DIRECTORY": "@/gimp"}, False, "gail:atk-bridge"),
        ("tk", lambda tmp: ["wish", os.path.join(APPS, "tk_form.tcl")], {}, False,
         "Tk shows nothing"),
        ("xterm", lambda tmp: ["xterm"], {}, False, "XTerm shows nothing"),
    ]

    def test_each_application_with_its_verdict_and_switch(self):
        started = {}
        tmp = tempfile.mkdtemp(prefix="kavio-doctor-")
        try:
            for what, argv, env, _, _ in self.APPS:
                env = {k: v.replace("@", tmp) for k, v in env.items()}
                started[what] = start(argv(tmp), env,
                                      "Kavio Tk Form" if what == "tk" else None)
            expected = {}
            for what, _, _, joins, switch in self.APPS:
                pid = started[what].pid
                if joins is True:
                    h.wait_until(lambda: on_bus_with_window(pid), 60, what="%s on the bus" % what)
                elif joins is None:
                    try:
                        h.wait_until(lambda: on_bus_with_window(pid), 10)
                    except TimeoutError:
                        pass
                readable = on_bus_with_window(pid)
                if joins is False:
                    self.assertFalse(readable, "%s joined the bus" % what)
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
        finally:
            for app in started.values():
                DESK._stop_process(app.proc, 10.0)
            subprocess.run(["rm", "-rf", tmp])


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
