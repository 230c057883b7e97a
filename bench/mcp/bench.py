"""Times `status`, `ui_find` and `ui_inspect` as calls to one long-lived `kavio-agent mcp` server
against one run of `kavio-agent COMMAND JSON` each, side by side on one private desktop
(tests/e2e/harness.py) with the GTK widget factory, mousepad and the PyQt5 form. The two ways
alternate call by call (MCP call, command-line call, MCP call, ...) so that both see the same
machine load. Then measures the inline picture of the MCP tool `app_screenshot` on a window of
1366x741. Prints figures (medians, 90th percentiles, sizes); asserts nothing about time."""

import base64
import json
import math
import os
import re
import select
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

APPS = os.path.join(HERE, "..", "..", "tests", "e2e", "apps")
QT_ON = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}
SHOT_SIZE = (1366, 741)


class ServerTrouble(RuntimeError):
    """The server crashed, hung or answered something else than a result for the call sent."""


class McpClient:
    """One `kavio-agent mcp` process, spoken to one JSON line at a time over its pipes."""

    def __init__(self, agent, env, stderr_path):
        self.stderr_path = stderr_path
        with open(stderr_path, "wb") as err:
            self.proc = subprocess.Popen([agent, "mcp"], env=env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=err)
        self.next_id = 0
        self.buffer = b""

    def _trouble(self, sent, got, why):
        with open(self.stderr_path, "rb") as f:
            err = f.read().decode("utf-8", "replace")
        return ServerTrouble("%s\n  sent: %s\n  got: %r\n  server exit status: %r\n"
                             "  server stderr: %r" % (why, sent, got[:4000], self.proc.poll(),
                                                      err[-4000:]))

    def send(self, message):
        line = json.dumps(message) + "\n"
        try:
            self.proc.stdin.write(line.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise self._trouble(line.strip(), b"", "the server closed its input") from None
        return line.strip()

    def read_line(self, sent, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise self._trouble(sent, self.buffer, "no answer within %.0f s" % timeout)
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                raise self._trouble(sent, self.buffer, "the server closed its output")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def request(self, method, params, timeout=60.0):
        """Sends one request; returns (result, the answer line's bytes)."""
        self.next_id += 1
        sent = self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                          "params": params})
        line = self.read_line(sent, timeout)
        try:
            answer = json.loads(line)
        except ValueError:
            raise self._trouble(sent, line, "the answer is not JSON") from None
        if answer.get("id") != self.next_id or "result" not in answer:
            raise self._trouble(sent, line, "not a result for this request")
        return answer["result"], line

    def start(self):
        result, _ = self.request("initialize", {
            "protocolVersion": "2025-11-25", "capabilities": {},
            "clientInfo": {"name": "kavio-bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        return result

    def call(self, tool, arguments, timeout=60.0):
        """One tools/call: (result, answer line, wall seconds). A tool error counts as trouble:
        every call this benchmark makes should succeed."""
        start = time.monotonic()
        result, line = self.request("tools/call", {"name": tool, "arguments": arguments}, timeout)
        wall = time.monotonic() - start
        if result.get("isError"):
            raise self._trouble(json.dumps({"name": tool, "arguments": arguments}), line,
                                "the tool answered an error")
        return result, line, wall

    def stop(self):
        """Closes its input (the end of the session), then terminates it if it lingers, and
        waits for it. Returns its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                return self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
            try:
                return self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        return self.proc.wait(5)


def text_of(result):
    return "".join(c.get("text", "") for c in result.get("content", []) if c.get("type") == "text")


def p90(values):
    """The nearest-rank 90th percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.9 * len(ordered)) - 1)]


def png_size(data):
    """Width and height from a PNG's header chunk."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG: %r" % data[:16])
    return struct.unpack(">II", data[16:24])


def latency(desk, agent, client, runs, cases):
    """For each case one untimed call each way first (the server's first call starts its worker),
    then `runs` rounds, each round making every case once through the server and once as a
    process, alternating. Prints the table."""
    mcp = {i: [] for i in range(len(cases))}
    cli = {i: [] for i in range(len(cases))}
    first = {}
    for i, (label, command, params) in enumerate(cases):
        result, _, first[i] = client.call(command, params)
        r = desk.agent(agent, command, params)
        if not r.ok:
            raise RuntimeError("agent failed: %r" % r)
        # The same answer both ways (ui_find's and ui_inspect's text is the command's output).
        if command != "status" and text_of(result) != r.output:
            print("note: %s %s answered differently through the server:\n  mcp: %r\n  cli: %r"
                  % (label, command, text_of(result)[:300], r.output[:300]), file=sys.stderr)
    for _ in range(runs):
        for i, (label, command, params) in enumerate(cases):
            mcp[i].append(client.call(command, params)[2])
            r = desk.agent(agent, command, params)
            if not r.ok:
                raise RuntimeError("agent failed: %r" % r)
            cli[i].append(r.wall)
    print("| app | call | MCP median ms | MCP p90 ms | CLI median ms | CLI p90 ms | CLI/MCP "
          "| MCP first call ms |")
    print("|---|---|---|---|---|---|---|---|")
    for i, (label, command, params) in enumerate(cases):
        m, c = statistics.median(mcp[i]), statistics.median(cli[i])
        what = command + (' "%s"' % params["label"] if "label" in params else "")
        print("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f× | %.1f |"
              % (label, what, m * 1000, p90(mcp[i]) * 1000, c * 1000, p90(cli[i]) * 1000, c / m,
                 first[i] * 1000), flush=True)


def listed_size(desk, agent, app):
    r = desk.agent(agent, "windows", {"app": app})
    if not r.ok:
        raise RuntimeError("agent failed: %r" % r)
    m = re.search(r"@-?\d+,-?\d+ (\d+)x(\d+)", r.output)
    return (int(m.group(1)), int(m.group(2))) if m else None


def screenshot(desk, agent, client, mousepad, runs):
    """Sizes mousepad's window to 1366x741, then captures it through the server."""
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(mousepad.pid),
                          "--name", "Mousepad"], env=desk.env, capture_output=True, text=True,
                         check=True).stdout.split()[0]
    # `windows` lists the window with the window manager's frame: size the client once, then
    # again less what the frame adds.
    want, size = SHOT_SIZE, listed_size(desk, agent, "mousepad")
    for _ in range(2):
        before = size
        subprocess.run(["xdotool", "windowsize", win, str(want[0]), str(want[1])],
                       env=desk.env, check=True)
        h.wait_until(lambda: listed_size(desk, agent, "mousepad") != before,
                     what="mousepad's new size")
        size = h.settled(lambda: listed_size(desk, agent, "mousepad"), what="a settled size")
        if size == SHOT_SIZE:
            break
        want = (2 * want[0] - size[0], 2 * want[1] - size[1])
    if size != SHOT_SIZE:
        raise RuntimeError("mousepad's window is %dx%d, not %dx%d" % (size + SHOT_SIZE))
    time.sleep(1)  # let it draw at its new size
    walls, shots = [], []
    for _ in range(max(3, runs // 3)):
        result, line, wall = client.call("app_screenshot", {"app": "mousepad"})
        walls.append(wall)
        images = [c for c in result["content"] if c.get("type") == "image"]
        if len(images) != 1 or images[0].get("mimeType") != "image/png":
            raise RuntimeError("app_screenshot gave no single PNG: %r" % line[:2000])
        png = base64.b64decode(images[0]["data"], validate=True)
        shots.append((len(png), png_size(png), len(line) + 1, len(images[0]["data"])))
    print("\n| window (`windows`) | PNG bytes | PNG pixels | base64 characters "
          "| result line bytes | call median ms |")
    print("|---|---|---|---|---|---|")
    png_bytes, (pw, ph), line_bytes, b64 = shots[-1]
    print("| %dx%d | %d | %dx%d | %d | %d | %.1f |"
          % (size + (png_bytes, pw, ph, b64, line_bytes, statistics.median(walls) * 1000)))
    if len(set(shots)) > 1:
        print("(sizes moved between the %d captures: %s)" % (len(shots), sorted(set(shots))))
    print("\nText of the result: %s" % text_of(result))


def main(argv):
    agent = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 15
    with h.Desktop() as desk:
        desk.launch(["gtk3-widget-factory"], ready=h.has_window)
        mousepad = desk.launch(["mousepad", "--disable-server"], ready=h.has_window)
        desk.launch(["/usr/bin/python3", os.path.join(APPS, "qt_form.py")], ready=h.has_window,
                    env=QT_ON)
        time.sleep(2)  # let them settle
        client = McpClient(agent, desk.env, os.path.join(desk.state, "mcp-stderr"))
        try:
            client.start()
            cases = [("desktop", "status", {})]
            for label, app, find in (("widget factory", "gtk3-widget-factory", "checkbutton"),
                                     ("mousepad", "mousepad", "File"),
                                     ("Qt form (PyQt5)", "qt_form", "Submit")):
                cases += [(label, "ui_find", {"app": app, "label": find}),
                          (label, "ui_inspect", {"app": app})]
            print("%d rounds; per round each call once through one `kavio-agent mcp` server and "
                  "once as a `kavio-agent CMD JSON` process, alternating.\n" % runs)
            latency(desk, agent, client, runs, cases)
            screenshot(desk, agent, client, mousepad, runs)
        finally:
            status = client.stop()
            with open(client.stderr_path, "rb") as f:
                err = f.read().decode("utf-8", "replace")
            if status != 0 or err:
                print("the server exited with status %r; its stderr: %r" % (status, err[-2000:]),
                      file=sys.stderr)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: bench.py path/to/kavio-agent [runs]")
    sys.exit(main(sys.argv))
