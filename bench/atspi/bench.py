"""Times the agent's ui_inspect and ui_find against the pyatspi reference walker, side by side on
one private desktop (tests/e2e/harness.py), on the GTK widget factory and a 2000-row zenity list.
Runs alternate between the two so that both see the same machine load. Prints medians."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

ROWS = 2000


def zenity_ready(acc):
    t = h.find_all(acc, role="table", max_nodes=50)
    return t and t[0].childCount >= ROWS


def main(argv):
    agent = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 7
    with h.Desktop() as desk:
        factory = desk.launch(["gtk3-widget-factory"], ready=h.has_window)
        zenity = desk.launch(
            ["zenity", "--list", "--column=Item", "--title=Big list"]
            + ["row%d" % i for i in range(ROWS)],
            ready=zenity_ready,
        )
        time.sleep(2)  # let both settle
        cases = [
            ("widget factory", "ui_inspect", {"app": "Widget Factory", "max_items": 1500},
             ["inspect", str(factory.pid), "1500"]),
            ("widget factory", "ui_find", {"app": "Widget Factory", "label": "checkbutton"},
             ["find", str(factory.pid), "checkbutton"]),
            ("zenity 2000 rows", "ui_inspect", {"app": "zenity", "max_items": 1500},
             ["inspect", str(zenity.pid), "1500"]),
            ("zenity 2000 rows", "ui_find", {"app": "zenity", "label": "row1999"},
             ["find", str(zenity.pid), "row1999"]),
        ]
        print("| app | command | agent median s | agent CPU s | reference median s "
              "| reference walk only s | ratio |")
        print("|---|---|---|---|---|---|---|")
        for app, command, params, ref_args in cases:
            agent_wall, agent_cpu, ref_wall, ref_walk = [], [], [], []
            for _ in range(runs):
                r = desk.agent(agent, command, params)
                if not r.ok:
                    raise RuntimeError("agent failed: %r" % r)
                agent_wall.append(r.wall)
                agent_cpu.append(r.cpu)
                start = time.monotonic()
                out = subprocess.run(
                    ["/usr/bin/python3", os.path.join(HERE, "ref_walker.py")] + ref_args,
                    env=desk.env, capture_output=True, text=True, timeout=600,
                ).stdout
                ref_wall.append(time.monotonic() - start)
                ref_walk.append(float(out.split()[-1]))
            a, c = statistics.median(agent_wall), statistics.median(agent_cpu)
            rw, rk = statistics.median(ref_wall), statistics.median(ref_walk)
            print("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.1f× |"
                  % (app, command, a, c, rw, rk, rw / a), flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: bench.py path/to/kavio-agent [runs]")
    sys.exit(main(sys.argv))
