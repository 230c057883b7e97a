"""bg_type under load: runs of a text with 40 characters outside the keymap, typed into a GTK 3
editor (mousepad) and a Qt 5 editor (featherpad) while `stress-ng --cpu 4` keeps the machine busy;
each run's result is read back through the accessibility interface (not the agent's reply) and
counted as exact, or as wrong, missing or extra characters.

    /usr/bin/python3 bench/typing/load.py path/to/kavio-agent [runs per editor, default 50]

Prints one line per editor: runs, exact runs, runs with wrong, missing or extra characters,
failure replies, and the median and slowest run.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

# 40 characters that no US keymap has, between ASCII words.
TEXT = "Load ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦ test ЖЗИЙКЛМНОПРСТУФХЦЧШЩ end."
EDITORS = [
    (["featherpad"], "featherpad", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}),
    (["mousepad"], "mousepad", {}),
]


def document(app_acc):
    return h.find(app_acc, pred=lambda a: h.role_name(a) in ("text", "document text")
                  and {"editable", "multi line"} <= h.states(a))


def classify(got, want):
    if got == want:
        return "exact"
    if len(got) > len(want):
        return "extra"
    if len(got) < len(want):
        return "missing"
    return "wrong"


def start_editor(desk, agent, argv, name, env):
    app = desk.launch(argv, ready=h.has_window, env=env)
    h.wait_until(lambda: desk.agent(agent, "windows", {"app": name}).ok, timeout=60.0,
                 what="%s's window" % name)
    return app


def run_editor(desk, agent, app, doc, name, runs):
    counts = {"exact": 0, "wrong": 0, "missing": 0, "extra": 0, "failed": 0}
    walls = []
    failures = set()
    for _ in range(runs):
        try:
            doc.queryEditableText().setTextContents("")
        except NotImplementedError:
            # Qt may hand out a new object for its document: looked up again.
            doc = h.wait_until(lambda: document(app.acc), timeout=60.0, what="the document")
            doc.queryEditableText().setTextContents("")
        h.wait_until(lambda: h.text(doc) == "", what="the document emptied")
        r = desk.agent(agent, "bg_type", {"app": name, "text": TEXT}, timeout=120)
        walls.append(r.wall)
        if not r.ok:
            counts["failed"] += 1
            failures.add(r.error)
            continue
        try:
            h.wait_until(lambda: h.text(doc) == TEXT, timeout=10.0, what="the text")
        except TimeoutError:
            pass
        counts[classify(h.text(doc), TEXT)] += 1
    for f in sorted(failures):
        print("  failure reply: %s" % f)
    return counts, walls


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    agent = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    if not shutil.which("stress-ng"):
        sys.exit("stress-ng is not installed (apt-get install -y stress-ng)")
    with h.Desktop() as desk:
        # Both editors are up before the load starts: under load the window manager may take
        # minutes to map a new window.
        apps = [(start_editor(desk, agent, argv, name, env), name) for argv, name, env in EDITORS]
        # Found before the load: a walk of the whole tree is slow under it.
        docs = [(app, document(app.acc), name) for app, name in apps]
        time.sleep(1.0)
        stress = subprocess.Popen(["stress-ng", "--cpu", "4", "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for app, doc, name in docs:
                counts, walls = run_editor(desk, agent, app, doc, name, runs)
                print("%-10s runs %d  exact %d  wrong %d  missing %d  extra %d  failed %d  "
                      "median %.2f s  slowest %.2f s" % (
                          name, runs, counts["exact"], counts["wrong"], counts["missing"],
                          counts["extra"], counts["failed"], statistics.median(walls), max(walls)))
        finally:
            stress.terminate()
            stress.wait()


if __name__ == "__main__":
    main()
