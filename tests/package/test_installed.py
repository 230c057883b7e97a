"""The installed Debian package, as a user meets it: its version, help, manual page and completion,
and the agent it installed on a private desktop with the GTK widget factory, each effect checked
without the agent (dpkg, man, pyatspi, the PNG file).

    /usr/bin/python3 tests/package/test_installed.py /usr/bin/kavio-agent
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402
import png  # noqa: E402

AGENT = None


def run(*argv, env=None):
    return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=120)


def reply(*args, env=None):
    r = run(AGENT, *args, env=env)
    assert r.returncode == 0 and r.stderr == "" and r.stdout.count("\n") == 1, r
    return json.loads(r.stdout)


SHELL_EXTENSION = "/usr/share/gnome-shell/extensions/kavio-agent@kavio.org"


class Installed(unittest.TestCase):
    def test_files_version_help_manual_and_completion(self):
        files = run("dpkg", "-L", "kavio-agent").stdout.split()
        for path in ("/usr/bin/kavio-agent", "/usr/share/man/man1/kavio-agent.1",
                     "/usr/share/bash-completion/completions/kavio-agent",
                     "/usr/share/applications/kavio-agent.desktop",
                     SHELL_EXTENSION + "/extension.js", SHELL_EXTENSION + "/metadata.json"):
            self.assertIn(path, files)
        # The shell extension answers the installed agent alone: its metadata names it.
        with open(SHELL_EXTENSION + "/metadata.json") as f:
            metadata = json.load(f)
        self.assertEqual((metadata["uuid"], metadata["kavio-agent"]),
                         ("kavio-agent@kavio.org", "/usr/bin/kavio-agent"))
        self.assertNotIn("not found", run("ldd", AGENT).stdout)
        version = run("dpkg-query", "-W", "-f=${Version}", "kavio-agent").stdout
        self.assertEqual(reply("--version"), {"ok": True, "output": "kavio-agent " + version})
        self.assertIn("\nui_inspect {", reply("--help")["output"])
        page = run("man", "-P", "cat", "kavio-agent", env=dict(os.environ, MANWIDTH="100"))
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("see and operate other applications", page.stdout)
        self.assertIn("kavio-agent " + version, page.stdout)
        completed = run("bash", "-c", "source /usr/share/bash-completion/completions/kavio-agent; "
                        "COMP_WORDS=(kavio-agent ui_f); COMP_CWORD=1; _kavio_agent; "
                        "echo \"${COMPREPLY[*]}\"")
        self.assertEqual(completed.stdout.strip(), "ui_find")

    def test_the_installed_agent_reads_and_captures(self):
        with h.Desktop() as desk:
            factory = desk.launch(["gtk3-widget-factory"], ready=h.has_window)
            status = desk.agent(AGENT, "status")
            self.assertTrue(status.ok and status.reply["accessibility"], status)
            outline = desk.agent(AGENT, "ui_inspect", {"app": "gtk3-widget-factory",
                                                       "max_items": 1500})
            self.assertTrue(outline.ok, outline)
            seen = [b for b in h.find_all(factory.acc, role="check box", name="checkbutton")
                    if "showing" in h.states(b)]
            self.assertEqual(outline.output.count('CheckBox "checkbutton"'), len(seen))
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "factory.png")
                shot = desk.agent(AGENT, "app_screenshot", {"app": "gtk3-widget-factory",
                                                            "out": out})
                self.assertTrue(shot.ok, shot)
                w, h_, rows, _ = png.Reader(filename=out).asRGBA8()
                self.assertEqual((w, h_), (shot.reply["width"], shot.reply["height"]))
                colours = {bytes(r[i:i + 4]) for r in rows for i in range(0, len(r), 256)}
                self.assertGreater(len(colours), 10, "the picture looks uniform")


def main():
    global AGENT
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    AGENT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
