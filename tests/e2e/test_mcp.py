"""kavio-agent's MCP server, driven end to end by the official MCP TypeScript client from the npm
registry (tests/e2e/mcp: its package-lock.json pins it) on a private desktop, in both protocol
eras, with pyatspi, the screen's own pixels and the process list as observers; and its protocol
errors and end of input, line by line on the simulated desktop.

    /usr/bin/python3 tests/e2e/test_mcp.py path/to/kavio-agent path/to/kavio-agent-sim [options]
"""

import base64
import io
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import png  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_DIR = os.path.join(HERE, "mcp")
BRIDGE = os.path.join(CLIENT_DIR, "bridge.mjs")
MUTABLE_APP = os.path.join(HERE, "apps", "mutable_app.py")
NOTES = os.path.join(HERE, "..", "fixtures", "notes.json")

AGENT = None
SIM = None
DESK = None
FACTORY = None
ta = None  # test_atspi, for its hostile applications, once the desktop runs

READ_ONLY = {"status", "windows", "ui_inspect", "ui_find", "app_screenshot", "doctor"}
ACTING = {"ui_act", "bg_click", "bg_type", "bg_keys"}


def ensure_client():
    """The pinned client, installed from the lock file when it is not there yet."""
    if not os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", "@modelcontextprotocol")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=CLIENT_DIR, check=True,
                       stdout=sys.stderr)


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
    return out


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Bridge:
    """One server, started and spoken to by the official client (tests/e2e/mcp/bridge.mjs)."""

    def __init__(self, era, command=None, args=("mcp",)):
        self.stderr_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["node", BRIDGE], cwd=CLIENT_DIR, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr_file)
        self.tag = 0
        self.answers = {}
        self.buffer = b""
        env = dict(DESK.env if DESK else os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        started = self.order("start", timeout=60, command=command or AGENT, args=list(args),
                             env=env, era=era)
        if not started["ok"]:
            self.close()
            raise AssertionError("the client did not connect: %r %s" % (started, self.stderr()))
        self.server_pid = started["pid"]

    def send(self, op, **fields):
        self.tag += 1
        fields.update(tag=self.tag, op=op)
        self.proc.stdin.write((json.dumps(fields) + "\n").encode())
        self.proc.stdin.flush()
        return self.tag

    def wait(self, tag, timeout=60):
        deadline = time.monotonic() + timeout
        while tag not in self.answers:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError("no answer to order %d in %d s; client said: %s"
                                   % (tag, timeout, self.stderr()))
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise AssertionError("the client ended: %s" % self.stderr())
            self.buffer += chunk
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                answer = json.loads(line)
                self.answers[answer["tag"]] = answer
        return self.answers.pop(tag)

    def order(self, op, timeout=60, **fields):
        return self.wait(self.send(op, **fields), timeout)

    def call(self, name, arguments=None, timeout=60):
        """The tool's result (content, isError, structuredContent) as the client gives it."""
        answer = self.order("call", timeout=timeout + 5, name=name, arguments=arguments or {},
                            timeoutMs=timeout * 1000)
        if not answer["ok"]:
            raise AssertionError("%s %r failed in the client: %r" % (name, arguments, answer))
        return answer["result"]

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode("utf-8", "replace")

    def close(self):
        """Closes the client, which ends the server's input; returns the client's standard
        error (where the server's goes too)."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(30)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                self.proc.kill()
                self.proc.wait()
        server = getattr(self, "server_pid", None)
        if server and alive(server):
            h.wait_until(lambda: not alive(server), 20, what="the server to end with its input")
        return self.stderr()


def text(result):
    return "\n".join(c["text"] for c in result["content"] if c["type"] == "text")


def ok(test, result):
    test.assertFalse(result.get("isError"), text(result))
    return text(result)


def screen_pixels(x, y, w, h_):
    """RGB rows of a rectangle of the screen, read by GDK from the root window; what lies off the
    screen is left out."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    w, h_ = min(w, root.get_width() - x), min(h_, root.get_height() - y)
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, w, h_)
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return [bytes(data[r * stride + c * n + k] for c in range(w) for k in range(3))
            for r in range(h_)]


def picture(result):
    """The inline image's width, height and RGB rows."""
    images = [c for c in result["content"] if c["type"] == "image"]
    assert len(images) == 1 and images[0]["mimeType"] == "image/png", result["content"]
    w, h_, rows, _ = png.Reader(bytes=base64.b64decode(images[0]["data"])).asRGBA8()
    return w, h_, [bytes(v for i, v in enumerate(r) if i % 4 != 3) for r in rows]


def mean_difference(a, b):
    """Per channel, over the rectangle both cover from their top-left."""
    total = count = 0
    for ra, rb in zip(a, b):
        n = min(len(ra), len(rb))
        total += sum(abs(p - q) for p, q in zip(ra[:n], rb[:n]))
        count += n
    return total / max(count, 1)


def shrink(rows, w, h_, pw, ph):
    """A box-filtered copy at pw x ph, to compare a scaled picture with the screen."""
    out = []
    for py in range(ph):
        y0, y1 = py * h_ // ph, max(py * h_ // ph + 1, (py + 1) * h_ // ph)
        row = bytearray()
        for px in range(pw):
            x0, x1 = px * w // pw, max(px * w // pw + 1, (px + 1) * w // pw)
            for k in range(3):
                s = sum(rows[y][x * 3 + k] for y in range(y0, y1) for x in range(x0, x1))
                row.append(s // ((y1 - y0) * (x1 - x0)))
        out.append(bytes(row))
    return out


def setUpModule():
    global DESK, FACTORY, ta
    ensure_client()
    DESK = h.Desktop()
    try:
        DESK.start()
        import test_atspi

        ta = test_atspi
        ta.DESK = DESK
        ta.AGENT = AGENT
        FACTORY = DESK.launch(["gtk3-widget-factory"], ready=h.has_window)
    except BaseException:
        DESK.stop()
        raise


def tearDownModule():
    DESK.stop()


def x_title(pid):
    """The title the X server holds for the process's visible window."""
    def run(*argv):
        return subprocess.run(argv, env=DESK.env, capture_output=True, text=True).stdout.strip()

    window = h.wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--pid",
                                      str(pid)).split(), 10, what="its window")[0]
    return run("xdotool", "getwindowname", window)


def check_box(name="checkbutton"):
    return [b for b in h.find_all(FACTORY.acc, role="check box", name=name)
            if {"showing", "sensitive"} <= set(h.states(b))][0]


def entry(bridge):
    """An editable one-line field of the widget factory: its id, and the observer's object."""
    outline = ok(unittest.TestCase(), bridge.call("ui_inspect", {"app": "Widget Factory",
                                                                 "max_items": 1500}))
    for node in ta.parse(outline):
        if node["role"] == "TextField":
            acc = h.resolve_id(FACTORY.acc, node["id"])
            if acc is not None and "editable" in h.states(acc):
                return node["id"], acc
    raise AssertionError("no field in %s" % outline)


class BothEras(unittest.TestCase):
    """Every tool through the client, once a handshake (2025-11-25) and once the version in every
    request (2026-07-28), each effect seen by an observer."""

    def test_every_tool_in_each_era(self):
        for era, version in (("legacy", "2025-11-25"), ("modern", "2026-07-28")):
            with self.subTest(era=era):
                bridge = Bridge(era)
                try:
                    info = bridge.order("info")
                    self.assertEqual(info["version"], version)
                    self.assertEqual(info["server"]["name"], "kavio-agent")
                    self.tools_listed(bridge)
                    self.every_tool(bridge, era)
                    self.refusals(bridge)
                finally:
                    err = bridge.close()
                self.assertNotIn("ERROR: AddressSanitizer", err)
                self.assertNotIn("runtime error", err)

    def tools_listed(self, bridge):
        listed = bridge.order("list")
        self.assertTrue(listed["ok"], listed)
        self.assertEqual(listed["schemaErrors"], {})
        tools = {t["name"]: t for t in listed["tools"]}
        self.assertEqual(set(tools), READ_ONLY | ACTING)
        for name, tool in tools.items():
            self.assertEqual(tool["annotations"]["readOnlyHint"], name in READ_ONLY, name)
            self.assertEqual(tool["annotations"]["destructiveHint"], name in ACTING, name)
            self.assertGreater(len(tool["description"]), 40, name)
        props = tools["ui_inspect"]["inputSchema"]["properties"]
        self.assertEqual((props["max_items"]["default"], props["max_items"]["maximum"]),
                         (250, 1500))

    def every_tool(self, bridge, era):
        status = bridge.call("status")
        ok(self, status)
        self.assertIs(status["structuredContent"]["accessibility"], True)
        checked = bridge.call("doctor")
        self.assertIn("- Widget Factory (pid %d): readable" % FACTORY.pid, ok(self, checked))
        self.assertIn({"name": "Widget Factory", "pid": FACTORY.pid, "readable": True},
                      checked["structuredContent"]["applications"])

        title = x_title(FACTORY.pid)
        self.assertIn('"%s"' % title, ok(self, bridge.call("windows", {"app": "Widget Factory"})))

        # A found id names what the observer finds at that path; pressing it toggles the box.
        found = ok(self, bridge.call("ui_find", {"app": "Widget Factory", "label": "checkbutton",
                                                 "role": "CheckBox"}))
        nodes = [n for n in ta.parse(found) if not n["disabled"]]
        self.assertTrue(nodes, found)
        target = h.resolve_id(FACTORY.acc, nodes[0]["id"])
        self.assertEqual((h.role_name(target), target.name), ("check box", nodes[0]["label"]))
        was = "checked" in h.states(target)
        ok(self, bridge.call("ui_act", {"app": "Widget Factory", "id": nodes[0]["id"]}))
        h.wait_until(lambda: ("checked" in h.states(target)) != was, 10, what="the box toggled")

        outline = ok(self, bridge.call("ui_inspect", {"app": "Widget Factory", "max_items": 60}))
        lines = ta.parse(outline)
        self.assertEqual(lines[0]["role"], "Window")
        for node in lines[1:12]:
            seen = h.resolve_id(FACTORY.acc, node["id"])
            self.assertEqual(seen.name, node["label"] or "", node)

        self.screenshot(bridge)

        # A click at the box's centre, in points from the window's top-left.
        box = check_box()
        was = "checked" in h.states(box)
        shot = bridge.call("app_screenshot", {"app": "Widget Factory", "max_side": 64})
        wx, wy = (int(v) for v in text(shot).split(" at ", 1)[1].split(" ", 1)[0].split(","))
        bx, by, bw, bh = h.extents(box)
        ok(self, bridge.call("bg_click", {"app": "Widget Factory", "x": bx - wx + bw // 2,
                                          "y": by - wy + bh // 2}))
        h.wait_until(lambda: ("checked" in h.states(box)) != was, 10, what="the click's toggle")

        # Typing and keys into an entry the client focused.
        path, field = entry(bridge)
        ok(self, bridge.call("ui_act", {"app": "Widget Factory", "id": path, "action": "focus"}))
        h.wait_until(lambda: "focused" in h.states(field), 10, what="the entry focused")
        ok(self, bridge.call("bg_keys", {"app": "Widget Factory", "keys": "ctrl+a"}))
        ok(self, bridge.call("bg_type", {"app": "Widget Factory", "text": "kavio " + era}))
        h.wait_until(lambda: h.text(field) == "kavio " + era, 10, what="the typed text alone")

    def screenshot(self, bridge):
        """The inline picture is the window's pixels; scaled, it is their box-filtered copy, and
        the scale it states maps its pixels back onto the window's points."""
        full = bridge.call("app_screenshot", {"app": "Widget Factory"})
        said = ok(self, full)
        w, h_, rows = picture(full)
        sc = full["structuredContent"]
        self.assertEqual((sc["picture_width"], sc["picture_height"]), (w, h_))
        self.assertLessEqual(max(w, h_), 1568)
        wx, wy = (int(v) for v in said.split(" at ", 1)[1].split(" ", 1)[0].split(","))
        screen = screen_pixels(wx, wy, sc["width"], sc["height"])
        if (w, h_) == (sc["width"], sc["height"]):
            self.assertLess(mean_difference(rows, screen), 4.0)
        small = bridge.call("app_screenshot", {"app": "Widget Factory", "max_side": 200})
        sw, sh, srows = picture(small)
        self.assertEqual(max(sw, sh), 200)
        ssc = small["structuredContent"]
        self.assertAlmostEqual(ssc["points_per_pixel_x"] * sw, sc["width"], delta=0.5)
        self.assertAlmostEqual(ssc["points_per_pixel_y"] * sh, sc["height"], delta=0.5)
        self.assertIn("%g" % round(ssc["points_per_pixel_x"], 6), text(small))
        # The scaled picture is the full one box-filtered (the full one was compared with the
        # screen above).
        self.assertLess(mean_difference(srows, shrink(rows, w, h_, sw, sh)), 6.0)
        # out still writes the full picture.
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "shot.png")
            ok(self, bridge.call("app_screenshot", {"app": "Widget Factory", "out": out,
                                                    "max_side": 100}))
            self.assertEqual(png.Reader(filename=out).read()[:2], (sc["width"], sc["height"]))

    def refusals(self, bridge):
        # An unknown tool is the client's error; bad arguments are the model's to correct.
        answer = bridge.order("call", name="no_such_tool", arguments={})
        self.assertFalse(answer["ok"], answer)
        self.assertIn("no_such_tool", answer["error"]["message"])
        for args, says in (({"app": 7}, "app"), ({}, "app is required"),
                           ({"app": "Widget Factory", "max_items": 5000}, "max_items"),
                           ({"app": "Widget Factory", "colour": "red"}, "colour")):
            with self.subTest(args=args):
                r = bridge.call("ui_inspect", args)
                self.assertTrue(r.get("isError"), r)
                self.assertIn(says, text(r))
        r = bridge.call("ui_inspect", {"app": "No Such Application"})
        self.assertTrue(r.get("isError"), r)
        ok(self, bridge.call("status"))


class StopsAndFaults(unittest.TestCase):
    """A cancelled call stops where it stands; a worker that dies costs its call only. (Each in one
    era: the server handles both alike, and the other era is BothEras'.)"""

    def setUp(self):
        self.bridge = Bridge("modern" if "cancel" in self.id() else "legacy")

    def tearDown(self):
        self.bridge.close()

    def test_cancel_stops_typing_midway(self):
        path, field = entry(self.bridge)
        ok(self, self.bridge.call("ui_act", {"app": "Widget Factory", "id": path,
                                             "action": "set_value", "value": ""}))
        ok(self, self.bridge.call("ui_act", {"app": "Widget Factory", "id": path,
                                             "action": "focus"}))
        h.wait_until(lambda: "focused" in h.states(field), 10, what="the entry focused")
        typing = self.bridge.send("call", name="bg_type", timeoutMs=600000,
                                  arguments={"app": "Widget Factory", "text": "a" * 5000})
        h.wait_until(lambda: len(h.text(field)) >= 20, 60, what="typing to start")
        self.bridge.order("cancel", call=typing)
        answer = self.bridge.wait(typing, 30)
        self.assertFalse(answer["ok"], answer)  # the client's own abort
        stopped = h.settled(lambda: len(h.text(field)), 30, what="typing to stop")
        self.assertLess(stopped, 5000)
        ok(self, self.bridge.call("status"))
        ok(self, self.bridge.call("ui_find", {"app": "Widget Factory", "label": "checkbutton"}))
        self.assertEqual(len(h.text(field)), stopped)

    def test_a_worker_killed_midway_costs_its_call_only(self):
        hung = ta.Hostile("hung")
        try:
            h.wait_until(lambda: ta.process_state(hung.proc.pid) == "T", 5, what="it to stop")
            ok(self, self.bridge.call("status"))  # a worker exists
            call = self.bridge.send("call", name="ui_inspect", arguments={"app": "Hostile"},
                                    timeoutMs=60000)
            workers = h.wait_until(lambda: children(self.bridge.server_pid), 10, what="a worker")
            for pid in workers:
                os.kill(pid, signal.SIGKILL)
            answer = self.bridge.wait(call, 60)
            self.assertTrue(answer["ok"], answer)
            self.assertTrue(answer["result"].get("isError"), answer)
            ok(self, self.bridge.call("status"))
            found = ok(self, self.bridge.call("ui_find", {"app": "Widget Factory",
                                                          "label": "checkbutton"}))
            self.assertIn("CheckBox", found)
            self.assertTrue(alive(self.bridge.server_pid))
        finally:
            hung.stop()


class HostileThroughOneServer(unittest.TestCase):
    """The hostile applications, one after another, through one server: each call answers within
    its bound, nothing is started or run, and the server goes on serving."""

    def test_every_variant(self):
        bridge = Bridge("modern")
        try:
            for variant, toolkit, bound, _ in ta.HostileApplication.VARIANTS + [
                    ("hung", None, 10, None)]:
                with self.subTest(variant=variant, toolkit=toolkit):
                    self.check(bridge, variant, toolkit, bound)
            self.assertTrue(alive(bridge.server_pid))
        finally:
            err = bridge.close()
        self.assertNotIn("ERROR: AddressSanitizer", err)

    def check(self, bridge, variant, toolkit, bound):
        before = set(ta.desktop_processes())
        app = ta.Hostile(variant, toolkit)
        try:
            if variant == "hung":
                h.wait_until(lambda: ta.process_state(app.proc.pid) == "T", 5, what="it to stop")
            r = bridge.call("ui_inspect", {"app": "Hostile"}, timeout=bound + 15)
            if variant != "hung":
                self.assertIn('Window "Hostile window"', ok(self, r))
            ok(self, bridge.call("status", timeout=15))
            found = ok(self, bridge.call("ui_find", {"app": "Widget Factory",
                                                     "label": "checkbutton"}, timeout=15))
            self.assertIn("CheckBox", found)
        finally:
            app.stop()
            # The server's own workers excepted: a fresh one may have started meanwhile.
            started = ta.HostileApplication.reap_new(
                before | {bridge.server_pid} | set(children(bridge.server_pid)))
            ran = os.path.exists(app.marker)
            if ran:
                os.remove(app.marker)
        self.assertEqual(started, {}, "processes started while it was on the bus")
        self.assertFalse(ran, "the server ran the application's command")


class StaleIds(unittest.TestCase):
    """An id acts only on what it was listed as."""

    def launch(self):
        self.pressed = os.path.join(DESK.state, "pressed-%d" % time.monotonic_ns())
        open(self.pressed, "w").close()
        proc = subprocess.Popen(["/usr/bin/python3", MUTABLE_APP, self.pressed], env=DESK.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True)
        app = h.App(DESK, proc, ["mutable_app.py"])
        DESK.apps.append(app)
        app.acc = DESK.wait_for_app(app, h.has_window)
        return app

    def tell(self, app, order, name):
        app.proc.stdin.write(order + "\n")
        app.proc.stdin.flush()
        h.wait_until(lambda: h.find_all(app.acc, role="push button", name=name), 10,
                     what="the window to change")

    def presses(self):
        with open(self.pressed) as f:
            return f.read().split()

    def id_of(self, bridge, label):
        nodes = ta.parse(ok(self, bridge.call("ui_find", {"app": "kavio-mutable",
                                                          "label": label, "role": "Button"})))
        self.assertEqual(len(nodes), 1, nodes)
        return nodes[0]["id"]

    def test_renamed_removed_and_restarted(self):
        bridge = Bridge("legacy")
        app = self.launch()
        try:
            cancel = self.id_of(bridge, "Cancel")
            self.tell(app, "rename Cancel Delete", "Delete")
            r = bridge.call("ui_act", {"app": "kavio-mutable", "id": cancel})
            self.assertTrue(r.get("isError"), r)
            self.assertEqual(text(r), '%s changed since it was listed (it was Button "Cancel", '
                             'it is Button "Delete"); inspect again.' % cancel)

            # Listed again, the element at that place acts; taken out, the next one moves up.
            outline = ta.parse(ok(self, bridge.call("ui_inspect", {"app": "kavio-mutable"})))
            delete = [n["id"] for n in outline if n["label"] == "Delete"][0]
            self.assertEqual(delete, cancel)
            self.tell(app, "remove Delete", "Keep")
            h.wait_until(lambda: not h.find_all(app.acc, role="push button", name="Delete"), 10,
                         what="Delete removed")
            r = bridge.call("ui_act", {"app": "kavio-mutable", "id": delete})
            self.assertIn('(it was Button "Delete", it is Button "Keep")', text(r))
            self.assertTrue(r.get("isError"), r)
            self.assertEqual(self.presses(), [])

            keep = self.id_of(bridge, "Keep")
            ok(self, bridge.call("ui_act", {"app": "kavio-mutable", "id": keep}))
            h.wait_until(lambda: self.presses() == ["Keep"], 10, what="Keep pressed")

            # The same name, another process: its ids are not the old one's.
            first = app.pid
            DESK._stop_process(app.proc, 5.0)
            DESK.apps.remove(app)
            app = self.launch()
            r = bridge.call("ui_act", {"app": "kavio-mutable", "id": keep})
            self.assertTrue(r.get("isError"), r)
            self.assertEqual(text(r), "%s was listed from process %d, and kavio-mutable is now "
                             "process %d; inspect again." % (keep, first, app.pid))
            self.assertEqual(self.presses(), [])  # the new process's
        finally:
            bridge.close()
            DESK._stop_process(app.proc, 5.0)


class Protocol(unittest.TestCase):
    """The wire, line by line, on the simulated desktop: protocol errors are JSON-RPC errors,
    notifications get no answer, and at the end of its input the server answers what it took
    and exits."""

    def exchange(self, lines, timeout=60):
        proc = subprocess.run([SIM, NOTES, "mcp"], input="".join(l + "\n" for l in lines),
                              capture_output=True, text=True, timeout=timeout)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        return [json.loads(l) for l in proc.stdout.splitlines()]

    def test_errors_by_code(self):
        meta = {"io.modelcontextprotocol/protocolVersion": "1999-01-01"}
        cases = [
            ("{not json", -32700),
            ("[1, 2]", -32600),
            ('{"jsonrpc":"1.0","id":1,"method":"ping"}', -32600),
            ('{"jsonrpc":"2.0","id":1,"method":"resources/list"}', -32601),
            ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}}', -32602),
            ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":[1]}', -32602),
            (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/list",
                         "params": {"_meta": meta}}), -32022),
            # Hostile shapes: each is one error, and the server goes on.
            ('{"jsonrpc":2,"id":1,"method":"ping"}', -32600),
            ('{"jsonrpc":"2.0","id":1}', -32600),
            ('{"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":' + "[" * 100000 + "]" * 100000
             + "}}", -32600),
            (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                         "params": {"name": "status",
                                    "_meta": {"io.modelcontextprotocol/protocolVersion": 5}}}),
             -32022),
        ]
        for line, code in cases:
            with self.subTest(line=line[:80]):
                answers = self.exchange([line, '{"jsonrpc":"2.0","id":"after","method":"ping"}'])
                self.assertEqual(len(answers), 2, answers)
                self.assertEqual(answers[0]["error"]["code"], code, answers)
                self.assertEqual(answers[1], {"jsonrpc": "2.0", "id": "after", "result": {}})
        data = self.exchange([cases[-1][0]])[0]["error"]["data"]
        self.assertIn("2026-07-28", data["supported"])

    def test_versions_offered_are_versions_spoken(self):
        answers = self.exchange([
            json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                        "params": {"protocolVersion": v, "capabilities": {},
                                   "clientInfo": {"name": "t", "version": "1"}}})
            for v in ("2025-06-18", "2099-01-01", 7, "2025-03-26")])
        # 2025-03-26 asks servers to take batches, which this one does not.
        self.assertEqual([a["result"]["protocolVersion"] for a in answers],
                         ["2025-06-18", "2025-11-25", "2025-11-25", "2025-11-25"])

    def test_a_worker_that_died_between_calls_is_replaced(self):
        proc = subprocess.Popen([SIM, NOTES, "mcp"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        try:
            def call(i):
                proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                             "params": {"name": "status"}}) + "\n")
                proc.stdin.flush()
                return json.loads(proc.stdout.readline())

            self.assertFalse(call(1)["result"].get("isError"))
            for pid in children(proc.pid):
                os.kill(pid, signal.SIGKILL)
                h.wait_until(lambda: not alive(pid), 10, what="the worker to end")
            self.assertFalse(call(2)["result"].get("isError"))
        finally:
            proc.stdin.close()
            proc.wait(30)

    def test_end_of_input_answers_every_call_taken_then_exits(self):
        calls = [json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                             "params": {"name": "ui_find",
                                        "arguments": {"app": "Notes", "label": "e"}}})
                 for i in range(1, 6)]
        answers = self.exchange(['{"jsonrpc":"2.0","method":"notifications/initialized"}',
                                 '{"jsonrpc":"2.0","method":"ping"}'] + calls)
        self.assertEqual([a["id"] for a in answers], [1, 2, 3, 4, 5])
        for a in answers:
            self.assertFalse(a["result"].get("isError"), a)


def main():
    global AGENT, SIM
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    AGENT, SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
