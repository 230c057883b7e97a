"""A private desktop for end-to-end tests: start it, launch applications, run the agent, observe.

Run with Debian's /usr/bin/python3 (it has pyatspi). Typical use:

    with harness.Desktop() as desk:
        app = desk.launch(["gtk3-widget-factory"], ready=harness.has_window)
        reply = desk.agent(agent_path, "ui_inspect", {"app": "gtk3-widget-factory"})
        button = harness.find(app.acc, role="check box", name="checkbutton")
        assert "checked" in harness.states(button)

Everything started here is stopped by process id in Desktop.stop(), which `with` always runs:
first the launched applications, then the desktop (tests/e2e/desktop.sh stop).

pyatspi is imported only after the desktop's environment is in place, because the library connects
to the accessibility bus of whatever session it finds at import time. The observer runs without a
main loop, so libatspi does not cache: every read goes to the application.
"""

import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_SH = os.path.join(HERE, "desktop.sh")

_pyatspi = None


def atspi():
    """The pyatspi module, once a desktop has set up the environment."""
    global _pyatspi
    if _pyatspi is None:
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise RuntimeError("start a Desktop before using the observer")
        import pyatspi  # noqa: E402  (late on purpose, see the module text)

        _pyatspi = pyatspi
    return _pyatspi


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; raises on time-out."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # the application may be starting or busy
            last_error = e
        if time.monotonic() >= deadline:
            raise TimeoutError(
                "timed out after %.1f s waiting for %s%s"
                % (timeout, what, " (last error: %r)" % last_error if last_error else "")
            )
        time.sleep(interval)


def settled(read, timeout=20.0, interval=0.25, what="a settled value"):
    """The value of `read()` once two reads `interval` apart agree and it is true: a window that
    has just appeared may still be placed or sized by its toolkit or the window manager."""
    last = [None]

    def same_twice():
        value = read()
        if value and value == last[0]:
            return value
        last[0] = value
        return None

    return wait_until(same_twice, timeout, interval, what)


def shuffled(loader, classes):
    """A suite of these test classes, in a random order when KAVIO_TEST_SEED is set (each module's
    classes start their own applications or leave the shared ones as they found them, so that no
    order matters); the seed is printed, so that an order that fails can be run again."""
    classes = list(classes)
    seed = os.environ.get("KAVIO_TEST_SEED")
    if seed:
        import random

        random.Random(seed).shuffle(classes)
        print("test classes in the order of seed %s: %s"
              % (seed, " ".join(c.__name__ for c in classes)), file=sys.stderr, flush=True)
    suite = unittest.TestSuite()
    for cls in classes:
        suite.addTests(loader.loadTestsFromTestCase(cls))
    return suite


class AgentRun:
    """One run of the agent: its reply decoded, the exact output, and what it cost."""

    def __init__(self, argv, out, err, status, wall, cpu):
        self.argv = argv
        self.out = out
        self.err = err
        self.status = status
        self.wall = wall  # seconds
        self.cpu = cpu  # user + system seconds of the agent process
        try:
            self.reply = json.loads(out)
        except ValueError:
            self.reply = None

    @property
    def ok(self):
        return bool(self.reply and self.reply.get("ok") is True)

    @property
    def output(self):
        return (self.reply or {}).get("output")

    @property
    def error(self):
        return (self.reply or {}).get("error")

    def __repr__(self):
        return "AgentRun(%r -> status %s, %.2f s: %r%s)" % (
            self.argv[1:],
            self.status,
            self.wall,
            self.out[:2000],
            ", stderr %r" % self.err[:500] if self.err else "",
        )


class App:
    """An application launched on the desktop."""

    def __init__(self, desktop, proc, argv):
        self.desktop = desktop
        self.proc = proc
        self.argv = argv
        self.acc = None  # its AT-SPI application object, once registered
        self.stderr_path = None
        self.stdout_path = None

    @staticmethod
    def _kept(path):
        if not path:
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        """Everything it has printed on its standard error so far ("" when it was not kept)."""
        return self._kept(self.stderr_path)

    def stdout(self):
        """Everything it has printed on its standard output so far (a dialog's answer)."""
        return self._kept(self.stdout_path)

    def complaints(self):
        """The assertion failures it has printed (GLib's CRITICAL lines): toolkits complain there
        about requests they should not have been sent."""
        return [line for line in self.stderr().splitlines() if "CRITICAL" in line]

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def stop_signal(self):
        os.kill(self.pid, signal.SIGSTOP)

    def cont_signal(self):
        os.kill(self.pid, signal.SIGCONT)

    def quit(self, timeout=5.0):
        self.desktop._stop_process(self.proc, timeout)


class Desktop:
    """The private desktop of tests/e2e/desktop.sh, with the applications launched on it."""

    def __init__(self, session="x11", data_dir=None, screen=None):
        # "x11": Xvfb and openbox; "sway", "mutter" or "kwin": that headless Wayland compositor, the
        # applications as Wayland clients.
        self.session = session
        # Where KWin finds the desktop files that authorise programs (the build's share/).
        self.data_dir = data_dir
        # The screen's settings desktop.sh takes (KAVIO_SCREEN, KAVIO_DPI, KAVIO_OUTPUTS).
        self.screen = screen or {}
        self.state = None
        self.env = None
        self.apps = []
        self._saved_env = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.state = tempfile.mkdtemp(prefix="kavio-e2e-")
        try:
            out = subprocess.run(
                [DESKTOP_SH, "start", self.state, self.session],
                env=dict(os.environ, **self.screen,
                         **({"KAVIO_DATA_DIR": self.data_dir} if self.data_dir else {})),
                check=True,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                timeout=60,
            ).stdout
        except subprocess.CalledProcessError as e:
            raise RuntimeError("the desktop did not start: %s" % e.stderr.strip()) from None
        extra = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        session_keys = ["AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"]
        self._saved_env = {k: os.environ.get(k) for k in list(extra) + session_keys}
        for k in session_keys:
            os.environ.pop(k, None)
        os.environ.update(extra)
        self.env = dict(os.environ)
        # The applications: the session's own window system, no settings daemon, accessibility
        # bridge on.
        if self.session != "x11":
            self.env.update({"GDK_BACKEND": "wayland", "QT_QPA_PLATFORM": "wayland"})
        else:
            self.env.update({"GDK_BACKEND": "x11"})
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.env.pop("NO_AT_BRIDGE", None)
        return self

    def stop(self):
        """Stops every launched application, then the desktop. Safe to call twice."""
        errors = []
        for app in reversed(self.apps):
            try:
                self._stop_process(app.proc, 5.0)
            except Exception as e:  # keep tearing down
                errors.append(e)
        self.apps = []
        if self.state:
            subprocess.run([DESKTOP_SH, "stop", self.state], timeout=60)
            subprocess.run(["rm", "-rf", self.state])
            self.state = None
        if self._saved_env is not None:
            for k, v in self._saved_env.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
            self._saved_env = None
        if errors:
            raise errors[0]

    @staticmethod
    def _stop_process(proc, timeout):
        if proc.poll() is not None:
            return
        # A stopped process keeps TERM pending until it continues.
        for sig in (signal.SIGCONT, signal.SIGTERM):
            try:
                os.kill(proc.pid, sig)
            except ProcessLookupError:
                return
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout)

    def launch(self, argv, ready=None, timeout=30.0, env=None, stdin=None):
        """Starts an application and waits until it is registered on the accessibility bus and
        `ready(app_accessible)` (if given) holds. Returns the App, with `acc` set."""
        full_env = dict(self.env)
        full_env.update(env or {})
        # What it prints on its standard error is kept: toolkits complain there about requests
        # they should not have been sent.
        stderr_path = os.path.join(self.state, "app-%d-stderr" % len(self.apps))
        stdout_path = os.path.join(self.state, "app-%d-stdout" % len(self.apps))
        with open(stderr_path, "wb") as err, open(stdout_path, "wb") as out:
            proc = subprocess.Popen(
                argv,
                env=full_env,
                stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                stdout=out,
                stderr=err,
            )
        app = App(self, proc, argv)
        app.stderr_path = stderr_path
        app.stdout_path = stdout_path
        self.apps.append(app)
        if stdin is not None:
            proc.stdin.write(stdin.encode() if isinstance(stdin, str) else stdin)
            proc.stdin.close()
        app.acc = self.wait_for_app(app, ready, timeout)
        return app

    def wait_for_app(self, app, ready=None, timeout=30.0):
        def registered():
            if not app.running():
                raise RuntimeError("%s exited with %s" % (app.argv[0], app.proc.returncode))
            acc = app_for_pid(app.pid)
            if acc is None or (ready is not None and not ready(acc)):
                return None
            return acc

        return wait_until(registered, timeout, what="%s on the accessibility bus" % app.argv[0])

    def agent(self, agent_path, command, params=None, timeout=60.0, raw_params=None):
        """Runs the agent once on this desktop. `params` is JSON-encoded unless raw_params (a text)
        is given. Returns an AgentRun."""
        argv = [agent_path, command]
        if raw_params is not None:
            argv.append(raw_params)
        elif params is not None:
            argv.append(json.dumps(params))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        proc = subprocess.run(
            argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout
        )
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return AgentRun(
            argv,
            proc.stdout.decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"),
            proc.returncode,
            wall,
            cpu,
        )


# ---- Observer helpers (KWin) -----------------------------------------------------------------

_kwin_scripts = [0]


def kwin_script(desk, body):
    """Runs `body` (JavaScript that leaves its answer in `out`) as a script in the desktop's KWin,
    and returns the answer, which the script prints into KWin's log."""
    _kwin_scripts[0] += 1
    marker = "KAVIO-OBSERVER-%d" % _kwin_scripts[0]
    path = os.path.join(desk.state, marker + ".js")
    with open(path, "w") as f:
        f.write("var out = null;\n%s\nprint(%s + JSON.stringify(out));\n"
                % (body, json.dumps(marker + " ")))

    def send(method, *args):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin",
                        "/Scripting", "org.kde.kwin.Scripting." + method] + list(args),
                       env=desk.env, check=True, capture_output=True)

    send("loadScript", "string:" + path, "string:" + marker)
    send("start")
    log = os.path.join(desk.state, "kwin.log")

    def answer():
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if marker + " " in line:
                    return [json.loads(line.split(marker + " ", 1)[1])]
        return None

    try:
        return wait_until(answer, timeout=10, what="KWin's answer to " + marker)[0]
    finally:
        send("unloadScript", "string:" + marker)


# ---- Observer helpers (X11) ------------------------------------------------------------------


def _xprop(env, *args):
    return subprocess.run(["xprop"] + list(args), env=env, capture_output=True, text=True).stdout


def wm_lists(desk, pid, title=None):
    """Whether the window manager lists a viewable window of process `pid` (by _NET_WM_PID; a
    window without one counts when its title starts with `title`). An application registers on
    the accessibility bus before its window is mapped and managed."""
    listed = _xprop(desk.env, "-root", "_NET_CLIENT_LIST").partition("#")[2]
    for win in (w.strip() for w in listed.split(",") if w.strip()):
        props = _xprop(desk.env, "-id", win, "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME")
        own = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
        named = re.search(r'WM_NAME\(\w+\) = "([^"]*)"', props)
        if own and int(own.group(1)) != pid:
            continue
        if not own and not (title and named and named.group(1).startswith(title)):
            continue
        state = subprocess.run(["xwininfo", "-id", win], env=desk.env, capture_output=True,
                               text=True).stdout
        if "IsViewable" in state:
            return True
    return False


# ---- Observer helpers (pyatspi) -------------------------------------------------------------


def desktop_apps():
    d = atspi().Registry.getDesktop(0)
    return [d.getChildAtIndex(i) for i in range(d.childCount)]


def app_for_pid(pid):
    for a in desktop_apps():
        try:
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:
            continue
    return None


def role_name(acc):
    return acc.getRoleName()


def has_window(app_acc):
    """Ready when the application shows at least one window that has children."""
    for i in range(app_acc.childCount):
        w = app_acc.getChildAtIndex(i)
        if w is not None and w.childCount > 0 and "showing" in states(w):
            return True
    return False


def walk(acc, max_nodes=100000, into_managed=True):
    """Every descendant of `acc` (itself included), depth-first, pre-order. Without
    `into_managed`, the children of elements that make them on demand (tables) are left out."""
    out, stack = [], [acc]
    while stack and len(out) < max_nodes:
        a = stack.pop()
        if a is None:
            continue
        out.append(a)
        try:
            n = a.childCount
        except Exception:
            continue
        # Children are visited before anything already waiting, so no more of them than can still
        # be visited are asked for: a spreadsheet's table claims 2^31 - 1 cells.
        n = min(max(n, 0), max_nodes - len(out))
        if n and not into_managed and "manages descendants" in states(a):
            continue
        stack.extend(a.getChildAtIndex(i) for i in reversed(range(n)))
    return out


def find_all(acc, role=None, name=None, pred=None, max_nodes=100000, into_managed=True):
    """Descendants with this role name (as pyatspi spells it, e.g. "check box"), this exact name,
    and for which `pred` holds."""
    hits = []
    for a in walk(acc, max_nodes, into_managed):
        try:
            if role is not None and a.getRoleName() != role:
                continue
            if name is not None and a.name != name:
                continue
            if pred is not None and not pred(a):
                continue
        except Exception:
            continue
        hits.append(a)
    return hits


def find(acc, role=None, name=None, pred=None, **walk_options):
    hits = find_all(acc, role, name, pred, **walk_options)
    if not hits:
        raise LookupError("no %s named %r" % (role or "element", name))
    return hits[0]


def states(acc):
    """The element's state names, lower case with spaces ("checked", "focused", "showing")."""
    ss = acc.getState()
    py = atspi()
    return {py.stateToString(s).replace("_", " ") for s in ss.getStates()}


def text(acc):
    t = acc.queryText()
    return t.getText(0, -1)


def value(acc):
    return acc.queryValue().currentValue


def action_names(acc):
    try:
        a = acc.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def extents(acc):
    """(x, y, width, height) in screen coordinates."""
    e = acc.queryComponent().getExtents(atspi().DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def path_of(acc, root):
    """Child positions from `root` down to `acc`, or None when `acc` is not below `root`."""
    steps = []
    a = acc
    while a is not None and a != root:
        steps.append(a.getIndexInParent())
        a = a.parent
    if a is None:
        return None
    return list(reversed(steps))


WINDOW_ROLES = {"frame", "dialog", "alert", "window", "file chooser"}


def shown_children(acc, in_menu_bar=False):
    """The children the agent lists: those on screen, except below a menu bar, where closed menus
    are kept."""
    kids = [acc.getChildAtIndex(i) for i in range(max(acc.childCount, 0))]
    if in_menu_bar:
        return kids
    return [k for k in kids if k is not None and "showing" in states(k)]


def app_windows(app_acc):
    """The application's windows as the agent numbers them (w0, w1, ...)."""
    out = []
    for i in range(app_acc.childCount):
        w = app_acc.getChildAtIndex(i)
        if w is None or w.getRoleName() not in WINDOW_ROLES:
            continue
        st = states(w)
        if "showing" in st or "iconified" in st:
            out.append(w)
    return out


def resolve_id(app_acc, element_id):
    """Follows an element id such as w0.3.1 independently of the agent, or returns None."""
    pieces = [p for p in element_id.split(".") if p]
    if not pieces or not pieces[0].startswith("w"):
        return None
    wins = app_windows(app_acc)
    i = int(pieces[0][1:])
    if i >= len(wins):
        return None
    cur = wins[i]
    for p in pieces[1:]:
        kids = shown_children(cur)
        k = int(p)
        if k >= len(kids):
            return None
        cur = kids[k]
    return cur


def main(argv):
    """`harness.py shell`: start a desktop, print its environment, wait for Ctrl-C, tear down."""
    if len(argv) >= 2 and argv[1] == "shell":
        with Desktop() as desk:
            for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                print("%s=%s" % (k, desk.env[k]), flush=True)
            try:
                signal.pause()
            except KeyboardInterrupt:
                pass
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))


def shell_run(desk, code):
    """Runs `code` (the body of a JavaScript function of global, Main, Meta and GLib) in the
    desktop's GNOME Shell through the tests' own observer extension, and returns its answer."""
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        desk.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = bus.call_sync("org.kavio.TestObserver", "/org/kavio/TestObserver",
                              "org.kavio.TestObserver", "Run", GLib.Variant("(s)", (code,)),
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
        return json.loads(reply.unpack()[0])
    finally:
        bus.close_sync(None)
