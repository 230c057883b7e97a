"""Two bg_type runs at once into one editor: each pair types two texts with characters outside the
keymap (one of accented Latin letters, one of Cyrillic) into mousepad's emptied document at the
same moment. The document, read back through the accessibility interface, must hold both texts,
each exactly once and unbroken, one after the other.

    /usr/bin/python3 bench/typing/pairs.py path/to/kavio-agent [pairs, default 10]

Prints one line per pair (the order the texts arrived in, or what arrived, and each run's time and
reply), then the count of exact pairs.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

TEXTS = ("Latin ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦ.", "Cyrillic ЖЗИЙКЛМНОПРСТУФХЦЧШЩ.")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    agent = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with h.Desktop() as desk:
        app = desk.launch(["mousepad", "--disable-server"], ready=h.has_window)
        h.wait_until(lambda: desk.agent(agent, "windows", {"app": "mousepad"}).ok, timeout=60.0,
                     what="mousepad's window")
        doc = h.find(app.acc, pred=lambda a: h.role_name(a) in ("text", "document text")
                     and {"editable", "multi line"} <= h.states(a))
        exact = 0
        for n in range(pairs):
            doc.queryEditableText().setTextContents("")
            h.wait_until(lambda: h.text(doc) == "", what="the document emptied")
            start = time.monotonic()
            runs = [subprocess.Popen([agent, "bg_type", '{"app":"mousepad","text":"%s"}' % t],
                                     env=desk.env, stdout=subprocess.PIPE, text=True)
                    for t in TEXTS]
            replies = []
            for r in runs:
                out = r.communicate(timeout=120)[0].strip()
                replies.append((time.monotonic() - start, out))
            want = (TEXTS[0] + TEXTS[1], TEXTS[1] + TEXTS[0])
            try:
                got = h.wait_until(lambda: h.text(doc) in want and h.text(doc), timeout=10.0,
                                   what="both texts")
            except TimeoutError:
                got = h.text(doc)
            ok = got in want
            exact += ok
            order = ("latin first" if got == want[0] else "cyrillic first") if ok else repr(got)
            print("pair %2d: %-15s %s" % (n + 1, order, "  ".join(
                "%.2f s %s" % (t, out) for t, out in replies)), flush=True)
        print("exact pairs: %d of %d" % (exact, pairs))


if __name__ == "__main__":
    main()
