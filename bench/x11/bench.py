"""X11 capture and background typing, side by side with the usual tools, on one private desktop.

- Capture: `kavio-agent app_screenshot` of the GTK widget factory against ImageMagick's
  `import -window` of the same window, alternating run by run; both write a PNG.
- Typing: `kavio-agent bg_type` against `xdotool type --window` (its default 12 ms key delay), each
  with 200 characters of the keyboard map and 50 that are not on it, into a GTK entry and into an
  xterm (allowSendEvents on). What arrived is read back (pyatspi for the entry, the bytes the
  terminal sent for the xterm) and compared with what was sent.

The widget factory runs with GDK_CORE_DEVICE_EVENTS=1: without it GTK ignores xdotool's keys (it
takes the agent's either way), and the comparison would be empty.

    /usr/bin/python3 bench/x11/bench.py path/to/kavio-agent [runs]
"""

import difflib
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

KEYMAP_TEXT = "".join(
    random.Random(7).choice(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-_=+()[]{}'\"/@#$%&*"
    )
    for _ in range(200)
)
FOREIGN_TEXT = "éüñçøåßÉÜÑ" + "ĀĂĄĆĈĊČĎĐĒ" + "жщыюяЖЩЫЮЯ" + "αβγδεζηθ" + "中文字符" + "日本語" + "😀👍🎉🚀🌍"
assert len(KEYMAP_TEXT) == 200 and len(FOREIGN_TEXT) == 50, (len(KEYMAP_TEXT), len(FOREIGN_TEXT))

RECORDER = r"""
import os, sys, tty
out = open(sys.argv[1], "ab", buffering=0)
tty.setraw(0)
while True:
    data = os.read(0, 1024)
    if not data:
        break
    out.write(data)
"""


def prop(env, win, name):
    out = subprocess.run(["xprop", "-id", str(win), name], env=env, capture_output=True,
                         text=True).stdout
    m = re.match(r"^\S+\(\S+\)\s*[=:]\s*(.*)$", out.strip(), re.S)
    return m.group(1) if m else None


def client_of(env, pid):
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=env, capture_output=True,
                         text=True).stdout
    for w in re.findall(r"0x[0-9a-f]+", out):
        if prop(env, int(w, 16), "_NET_WM_PID") == str(pid):
            return int(w, 16)
    raise LookupError(pid)


def timed(argv, env):
    start = time.monotonic()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def settled(read, timeout=15.0, quiet=0.7):
    """What `read` gives once it has not changed for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last, since = read(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = read()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def delivery(sent, got):
    """How much of `sent` arrived in `got`, and what went missing or came extra."""
    m = difflib.SequenceMatcher(a=sent, b=got, autojunk=False)
    ok = sum(b.size for b in m.get_matching_blocks())
    missing, extra = [], []
    for tag, i1, i2, j1, j2 in m.get_opcodes():
        if tag in ("replace", "delete"):
            missing.append(sent[i1:i2])
        if tag in ("replace", "insert"):
            extra.append(got[j1:j2])
    text = "%d/%d" % (ok, len(sent))
    if missing:
        text += ", missing %s" % json.dumps("".join(missing), ensure_ascii=False)
    if extra:
        text += ", extra %s" % json.dumps("".join(extra), ensure_ascii=False)
    return text


def main(agent, runs):
    with h.Desktop() as desk:
        env = desk.env
        factory = desk.launch(["gtk3-widget-factory"], ready=h.has_window,
                              env={"GDK_CORE_DEVICE_EVENTS": "1"})
        fd, log = tempfile.mkstemp(prefix="kavio-bench-xterm-")
        os.close(fd)
        script = os.path.join(desk.state, "recorder.py")
        with open(script, "w") as f:
            f.write(RECORDER)
        xterm = subprocess.Popen(
            ["xterm", "-xrm", "XTerm*allowSendEvents: true", "-T", "recorder", "-e",
             "/usr/bin/python3", script, log],
            env=dict(env, LANG="C.UTF-8", LC_ALL="C.UTF-8"), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        desk.apps.append(h.App(desk, xterm, ["xterm"]))  # stopped by pid with the desktop
        try:
            factory_win = client_of(env, factory.pid)
            xterm_win = h.wait_until(lambda: client_of(env, xterm.pid), what="xterm")
            capture(agent, env, factory_win, runs)
            typing(agent, env, factory, factory_win, xterm_win, log, max(1, runs // 2))
        finally:
            os.unlink(log)


def capture(agent, env, win, runs):
    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(runs):
            a, b = os.path.join(tmp, "a%d.png" % i), os.path.join(tmp, "b%d.png" % i)
            ours.append(timed([agent, "app_screenshot",
                               json.dumps({"app": "gtk3-widget-factory", "out": a})], env))
            theirs.append(timed(["import", "-window", str(win), b], env))
        sizes = (os.path.getsize(a), os.path.getsize(b))
    geometry = subprocess.run(["xwininfo", "-id", str(win)], env=env, capture_output=True,
                              text=True).stdout
    w = re.search(r"Width: (\d+)", geometry).group(1)
    h_ = re.search(r"Height: (\d+)", geometry).group(1)
    print("\n## Capture of one %sx%s window, %d runs each (seconds)\n" % (w, h_, runs))
    print("| tool | median | min | max | PNG bytes |")
    print("|---|---|---|---|---|")
    for name, t, size in (("kavio-agent app_screenshot", ours, sizes[0]),
                          ("import -window", theirs, sizes[1])):
        print("| %s | %.3f | %.3f | %.3f | %d |" % (name, statistics.median(t), min(t), max(t),
                                                   size))


def typing(agent, env, factory, factory_win, xterm_win, log, runs):
    entry = h.find(factory.acc, role="text",
                   pred=lambda a: {"editable", "sensitive", "single line"} <= h.states(a))
    ex, ey, ew, eh = h.extents(entry)
    app = {"app": "gtk3-widget-factory"}
    listing = subprocess.run([agent, "windows", json.dumps(app)], env=env, capture_output=True,
                             text=True).stdout
    wx, wy = map(int, re.search(r"@(-?\d+),(-?\d+)", json.loads(listing)["output"]).groups())
    click = dict(app, x=ex + ew // 2 - wx, y=ey + eh // 2 - wy)
    subprocess.run([agent, "bg_click", json.dumps(click)], env=env, stdout=subprocess.DEVNULL,
                   check=True)

    def clear_entry():
        for keys in ("ctrl+a", "backspace"):
            subprocess.run([agent, "bg_keys", json.dumps(dict(app, keys=keys))], env=env,
                           stdout=subprocess.DEVNULL, check=True)
        settled(lambda: h.text(entry), quiet=0.3)

    def clear_log():
        open(log, "wb").close()

    def read_log():
        with open(log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    targets = [
        ("GTK entry", "gtk3-widget-factory", factory_win, clear_entry, lambda: h.text(entry)),
        ("xterm", "xterm", xterm_win, clear_log, read_log),
    ]
    print("\n## Typing, %d runs each (seconds; what arrived in the last run)\n" % runs)
    print("| target | text | tool | median | min | max | delivered |")
    print("|---|---|---|---|---|---|---|")
    for target, name, win, clear, read in targets:
        for label, text in (("100 in the keymap", KEYMAP_TEXT[:100]),
                            ("200 in the keymap", KEYMAP_TEXT),
                            ("20 not in the keymap", FOREIGN_TEXT[:20]),
                            ("50 not in the keymap", FOREIGN_TEXT)):
            tools = (
                ("kavio-agent bg_type", [agent, "bg_type", json.dumps({"app": name,
                                                                        "text": text})]),
                ("xdotool type --window", ["xdotool", "type", "--window", str(win), "--", text]),
            )
            for tool, argv in tools:
                times = []
                for _ in range(runs):
                    clear()
                    times.append(timed(argv, env))
                    got = settled(read)
                print("| %s | %s | %s | %.3f | %.3f | %.3f | %s |" % (
                    target, label, tool, statistics.median(times), min(times), max(times),
                    delivery(text, got)))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 7)
