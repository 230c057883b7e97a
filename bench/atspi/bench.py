"""Times the agent's ui_inspect and ui_find against the pyatspi reference walker, side by side on
one private desktop (tests/e2e/harness.py): suite "gtk3" (the default) on the GTK widget factory
and a 2000-row zenity list, suite "matrix" on one application per toolkit of the end-to-end
matrix, suite "startup" for the start-up of `status`. Runs alternate between the two so that both
see the same machine load. Prints medians."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness as h  # noqa: E402

ROWS = 2000


def zenity_ready(acc):
    t = h.find_all(acc, role="table", max_nodes=50)
    return t and t[0].childCount >= ROWS


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def measure(desk, agent, runs, cases, app=None):
    """Prints one table row per case: agent and reference walker alternating, `runs` times each.
    A case without reference arguments times the agent alone. With the application `app`, also
    its resident memory before and after the agent's runs of the case (the reference walker runs
    after the agent's runs, so that its own memory does not count), and the lines it added to its
    standard error meanwhile."""
    extra = " app memory before → after kB | new stderr lines |" if app else ""
    print("| app | command | agent median s | agent CPU s | reference median s "
          "| reference walk only s | ratio |" + extra)
    print("|---|---|---|---|---|---|---|" + ("---|---|" if app else ""))
    for label, command, params, ref_args in cases:
        agent_wall, agent_cpu, ref_wall, ref_walk = [], [], [], []
        if app:
            # One run first: what the application makes once, on the first walk, is no leak.
            desk.agent(agent, command, params, timeout=300)
            time.sleep(1)
            before, lines = resident_kb(app.pid), len(app.stderr().splitlines())
            for _ in range(runs):
                r = desk.agent(agent, command, params, timeout=300)
                if not r.ok:
                    raise RuntimeError("agent failed: %r" % r)
            time.sleep(1)
            after, added = resident_kb(app.pid), len(app.stderr().splitlines()) - lines
            extra = " %d → %d (%+d) | %d |" % (before, after, after - before, added)
        for _ in range(runs):
            r = desk.agent(agent, command, params, timeout=300)
            if not r.ok:
                raise RuntimeError("agent failed: %r" % r)
            agent_wall.append(r.wall)
            agent_cpu.append(r.cpu)
            if ref_args is None:
                continue
            start = time.monotonic()
            out = subprocess.run(
                ["/usr/bin/python3", os.path.join(HERE, "ref_walker.py")] + ref_args,
                env=desk.env, capture_output=True, text=True, timeout=600,
            ).stdout
            ref_wall.append(time.monotonic() - start)
            ref_walk.append(float(out.split()[-1]))
        a, c = statistics.median(agent_wall), statistics.median(agent_cpu)
        if ref_args is None:
            print("| %s | %s | %.3f | %.3f | — | — | — |%s" % (label, command, a, c, extra),
                  flush=True)
            continue
        rw, rk = statistics.median(ref_wall), statistics.median(ref_walk)
        print("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.1f× |%s"
              % (label, command, a, c, rw, rk, rw / a, extra), flush=True)


def gtk3(desk, agent, runs):
    factory = desk.launch(["gtk3-widget-factory"], ready=h.has_window)
    zenity = desk.launch(
        ["zenity", "--list", "--column=Item", "--title=Big list"]
        + ["row%d" % i for i in range(ROWS)],
        ready=zenity_ready,
    )
    time.sleep(2)  # let both settle
    measure(desk, agent, runs, [
        ("widget factory", "ui_inspect", {"app": "Widget Factory", "max_items": 1500},
         ["inspect", str(factory.pid), "1500"]),
        ("widget factory", "ui_find", {"app": "Widget Factory", "label": "checkbutton"},
         ["find", str(factory.pid), "checkbutton"]),
        ("zenity 2000 rows", "ui_inspect", {"app": "zenity", "max_items": 1500},
         ["inspect", str(zenity.pid), "1500"]),
        ("zenity 2000 rows", "ui_find", {"app": "zenity", "label": "row1999"},
         ["find", str(zenity.pid), "row1999"]),
    ])


def matrix(desk, agent, runs):
    """One application per toolkit of the end-to-end matrix, each started alone, walked, stopped."""
    apps = os.path.join(HERE, "..", "..", "tests", "e2e", "apps")
    scratch = tempfile.mkdtemp(prefix="kavio-bench-")
    qt = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    office = "/usr/lib/libreoffice/program/soffice.bin"
    profile = "-env:UserInstallation=file://%s/office" % scratch
    subprocess.run([office, profile, "--headless", "--terminate_after_init"], env=desk.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
    rows = [
        ("mousepad (GTK 3)", ["mousepad", "--disable-server"], {}, "mousepad", "Quit", True),
        ("featherpad (Qt 5)", ["featherpad"], qt, "featherpad", "Quit", True),
        ("PyQt6 form (Qt 6)", ["/usr/bin/python3", os.path.join(apps, "qt_form.py"), "6"], qt,
         "qt_form", "Submit", True),
        ("Swing form (Java 17)",
         ["java", "-cp", "/usr/share/java/java-atk-wrapper.jar",
          os.path.join(apps, "SwingForm.java")],
         {"JAVA_TOOL_OPTIONS": "-Djavax.accessibility.assistive_technologies="
          "org.GNOME.Accessibility.AtkWrapper"}, "Kavio Swing Form", "Submit", True),
        ("Firefox form", ["firefox-esr", "--no-remote", "--profile", os.path.join(scratch, "ff"),
                          "file://" + os.path.abspath(os.path.join(apps, "form.html"))],
         {"GNOME_ACCESSIBILITY": "1", "MOZ_DISABLE_CONTENT_SANDBOX": "1"}, "firefox", "Send",
         True),
        ("LibreOffice Writer", [office, profile, "--norestore", "--writer"],
         {"SAL_USE_VCLPLUGIN": "gtk3"}, "libreoffice", "Bold", True),
        # The reference walker would list the sheet's 2^31 - 1 cells: the agent alone.
        ("LibreOffice Calc", [office, profile, "--norestore", "--calc"],
         {"SAL_USE_VCLPLUGIN": "gtk3"}, "libreoffice", "Sort Ascending", False),
    ]
    os.makedirs(os.path.join(scratch, "ff"), exist_ok=True)
    try:
        for label, argv, env, name, find, with_reference in rows:
            app = desk.launch(argv, ready=h.has_window, timeout=120, env=env)
            time.sleep(3)  # let it settle
            ref = (lambda *a: list(a)) if with_reference else (lambda *a: None)
            measure(desk, agent, runs, [
                (label, "ui_inspect", {"app": name, "max_items": 1500},
                 ref("inspect", str(app.pid), "1500")),
                (label, "ui_find", {"app": name, "label": find}, ref("find", str(app.pid), find)),
            ], app=app)
            app.quit()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def startup(desk, agent, runs):
    """The agent's `status` beside a process that only connects to the two buses (buses_only,
    built beside the agent), alternating, `runs` times each."""
    buses = os.path.join(os.path.dirname(agent), "bench", "buses_only")
    app = desk.launch(["mousepad", "--disable-server"], ready=h.has_window)
    time.sleep(2)
    agent_wall, bus_wall = [], []
    for _ in range(runs):
        r = desk.agent(agent, "status", {}, timeout=60)
        if not r.ok:
            raise RuntimeError("agent failed: %r" % r)
        agent_wall.append(r.wall)
        start = time.monotonic()
        subprocess.run([buses], env=desk.env, check=True)
        bus_wall.append(time.monotonic() - start)
    a, b = statistics.median(agent_wall), statistics.median(bus_wall)
    print("| command | agent median s | buses only median s | ratio |")
    print("|---|---|---|---|")
    print("| status | %.4f | %.4f | %.2f× |" % (a, b, a / b), flush=True)
    app.quit()


def main(argv):
    agent = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 7
    suite = argv[3] if len(argv) > 3 else "gtk3"
    with h.Desktop() as desk:
        {"gtk3": gtk3, "matrix": matrix, "startup": startup}[suite](desk, agent, runs)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: bench.py path/to/kavio-agent [runs] [gtk3|matrix|startup]")
    sys.exit(main(sys.argv))
