"""Checks that no source file includes a file of a higher layer (see ARCHITECTURE.md):

    entry points > commands > helpers > platform interface
    entry points > backends > platform interface

Backends never include commands or helpers, commands never include a backend, and a backend never
includes another backend. Tests, benchmarks and test fixtures may include anything.

    python3 tests/layers.py SOURCE_DIR

Prints every include that points the wrong way and exits 1 when there is one.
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
ENTRY_FILES = {"front/main.cc", "front/agent.h", "front/agent.cc", "platform/sim/sim_main.cc"}
INTERFACE_FILES = {"platform/platform.h", "platform/vocabulary.h", "platform/keys.h",
                   "platform/utf16.h"}


def layer(path):
    if path in ENTRY_FILES:
        return ENTRY
    if path in INTERFACE_FILES:
        return INTERFACE
    top = path.split("/")[0]
    if top in ("ax", "search", "windows", "input"):
        return COMMANDS
    if top == "front":
        return HELPERS
    if path.startswith("platform/"):
        return BACKEND
    return None


def backend_of(path):
    return path.split("/")[1] if path.startswith("platform/") else None


def is_test(path):
    name = os.path.basename(path)
    return ("_test" in name or name.startswith("test_") or path.startswith("tests/")
            or path.startswith("bench/"))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    wrong = []
    for folder in ("front", "ax", "search", "windows", "input", "platform"):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith((".cc", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if is_test(path):
                    continue
                mine = layer(path)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = re.match(r'\s*#include "([^"]+)"', line)
                        if not m:
                            continue
                        target = m.group(1)
                        theirs = layer(target)
                        if theirs is None or theirs == mine:
                            if mine == theirs == BACKEND and backend_of(path) != backend_of(target):
                                wrong.append("%s:%d: %s includes another backend's %s"
                                             % (path, number, path, target))
                            continue
                        if theirs not in ALLOWED[mine]:
                            wrong.append("%s:%d: %s (%s) includes %s (%s)"
                                         % (path, number, path, mine, target, theirs))
    for w in wrong:
        print(w)
    print("%d includes point the wrong way" % len(wrong))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
