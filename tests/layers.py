"""Checks the include graph against the layers of ARCHITECTURE.md:

    entry points (cli/) > commands > helpers (front/) > platform interface
    entry points > backends > platform interface

and within them:
  - the command folders build on each other in one direction only: search on ax; input on
    windows and ax; act on search, ax and windows; ax and windows on no other command;
  - the Linux backend stands in floors, each including only its own floor or lower ones: the
    generic D-Bus layer (dbus/) at the bottom, then the X server (x11/) and the compositors
    (wayland/), which never include each other, then AT-SPI (atspi/), then the files that join them
    (platform/linux/*);
  - no two modules (a header and its source) include each other, directly or around a circle.

Backends never include commands or helpers, commands never include a backend, and a backend never
includes another backend. Tests, benchmarks and test fixtures may include anything.

    python3 tests/layers.py SOURCE_DIR

Prints every include that points the wrong way and every circle, and exits 1 when there is one.
"""

import os
import re
import sys

ENTRY, COMMANDS, BACKEND, HELPERS, INTERFACE = "entry", "commands", "backend", "helpers", "interface"
# What each layer may include besides itself.
ALLOWED = {
    ENTRY: {COMMANDS, BACKEND, HELPERS, INTERFACE},
    COMMANDS: {HELPERS, INTERFACE},
    BACKEND: {INTERFACE},
    HELPERS: {INTERFACE},
    INTERFACE: set(),
}
INTERFACE_FILES = {"platform/platform.h", "platform/vocabulary.h", "platform/keys.h",
                   "platform/utf16.h", "platform/ascii.h"}
COMMAND_FOLDERS = ("ax", "search", "act", "windows", "input")
# The other command folders each command folder may include.
COMMAND_USES = {
    "ax": set(),
    "windows": set(),
    "search": {"ax"},
    "input": {"windows", "ax"},
    "act": {"search", "ax", "windows"},
}
# The floors of the Linux backend, lowest first; a folder includes its own floor or lower ones,
# and never a sibling on its own floor.
LINUX_FLOORS = {"dbus": 0, "x11": 1, "wayland": 1, "atspi": 2, "": 3}
SOURCE_FOLDERS = ("cli", "front", "ax", "search", "act", "windows", "input", "platform")


def layer(path):
    if path.startswith("cli/"):
        return ENTRY
    if path in INTERFACE_FILES:
        return INTERFACE
    top = path.split("/")[0]
    if top in COMMAND_FOLDERS:
        return COMMANDS
    if top == "front":
        return HELPERS
    if path.startswith("platform/"):
        return BACKEND
    return None


def backend_of(path):
    return path.split("/")[1] if path.startswith("platform/") else None


def linux_folder(path):
    """The folder of a Linux backend file below platform/linux/ ("" for the files that join them)."""
    parts = path.split("/")
    return parts[2] if len(parts) > 3 else ""


def is_test(path):
    name = os.path.basename(path)
    return ("_test" in name or name.startswith("test_") or path.startswith("tests/")
            or path.startswith("bench/"))


def wrong_direction(path, target):
    """Why an include points the wrong way, or None."""
    mine, theirs = layer(path), layer(target)
    if theirs is None:
        return None
    if theirs != mine:
        if theirs not in ALLOWED[mine]:
            return "%s (%s) includes %s (%s)" % (path, mine, target, theirs)
        return None
    if mine == COMMANDS:
        a, b = path.split("/")[0], target.split("/")[0]
        if a != b and b not in COMMAND_USES[a]:
            return "%s includes %s: %s/ does not build on %s/" % (path, target, a, b)
    if mine == BACKEND:
        if backend_of(path) != backend_of(target):
            return "%s includes another backend's %s" % (path, target)
        if backend_of(path) == "linux":
            a, b = linux_folder(path), linux_folder(target)
            if a != b and (b not in LINUX_FLOORS or a not in LINUX_FLOORS
                           or LINUX_FLOORS[b] >= LINUX_FLOORS[a]):
                return "%s (%s) includes %s (%s): a floor includes only lower ones" % (
                    path, a or "platform/linux", target, b or "platform/linux")
    return None


def module(path):
    """A header and its source are one module."""
    return os.path.splitext(path)[0]


def circles(graph):
    """Every circle of modules, each once, as a list of modules."""
    found, seen = [], set()
    state = {}

    def visit(node, stack):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                loop = stack[stack.index(nxt):]
                key = frozenset(loop)
                if key not in seen:
                    seen.add(key)
                    found.append(loop + [nxt])
            elif nxt not in state:
                visit(nxt, stack)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    wrong = []
    graph = {}
    for folder in SOURCE_FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cc", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if is_test(path):
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = re.match(r'\s*#include "([^"]+)"', line)
                        if not m:
                            continue
                        target = m.group(1)
                        why = wrong_direction(path, target)
                        if why:
                            wrong.append("%s:%d: %s" % (path, number, why))
                        if module(target) != module(path):
                            graph.setdefault(module(path), set()).add(module(target))
    for w in wrong:
        print(w)
    loops = circles(graph)
    for loop in loops:
        print("circle: " + " -> ".join(loop))
    print("%d includes point the wrong way, %d circles" % (len(wrong), len(loops)))
    return 1 if wrong or loops else 0


if __name__ == "__main__":
    sys.exit(main())
