"""The habits the build enforces beyond the compiler's warnings.

    python3 tests/style.py format SOURCE_DIR
        every C++ file is as clang-format (.clang-format) writes it
    python3 tests/style.py tidy SOURCE_DIR BUILD_DIR
        clang-tidy (.clang-tidy) finds nothing in the agent's own sources (tests and benchmarks
        aside), compiled as BUILD_DIR's compile_commands.json says

Exits 1 and prints what it found otherwise.
"""

import os
import re
import shutil
import subprocess
import sys

# The folders of C++ source; tests/e2e/apps holds the applications the end-to-end tests start.
FOLDERS = ("cli", "front", "ax", "search", "act", "windows", "input", "platform", "tests", "bench")


def sources(root, with_tests=True):
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cc", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                if not with_tests and (rel.startswith(("tests/", "bench/")) or "_test" in name
                                       or name.startswith("test_")):
                    continue
                found.append(path)
    return sorted(found)


def tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    sys.exit("%s is not installed (scripts/test installs it)" % names[0])


def check_format(root):
    clang_format = tool("clang-format", "clang-format-14")
    files = sources(root)
    result = subprocess.run([clang_format, "--dry-run", "-Werror", "--style=file"] + files,
                            cwd=root, capture_output=True, text=True)
    drifted = sorted(set(re.findall(r"^(\S+?):\d+:\d+: error", result.stderr, re.M)))
    for path in drifted:
        print("%s: not as clang-format writes it (clang-format -i %s)"
              % (os.path.relpath(path, root), os.path.relpath(path, root)))
    if result.returncode != 0 and not drifted:
        print(result.stderr)
    print("%d of %d files drift from .clang-format" % (len(drifted), len(files)))
    return 1 if result.returncode != 0 else 0


def check_tidy(root, build):
    run = tool("run-clang-tidy", "run-clang-tidy-14")
    clang_tidy = tool("clang-tidy", "clang-tidy-14")
    files = [f for f in sources(root, with_tests=False) if f.endswith(".cc")]
    pattern = "^(%s)$" % "|".join(re.escape(os.path.realpath(f)) for f in files)
    jobs = str(max(1, min(2, os.cpu_count() or 1)))
    # GCC's own warning switches (-Wno-restrict) are unknown to clang; they say nothing of the code.
    result = subprocess.run([run, "-p", build, "-clang-tidy-binary", clang_tidy, "-quiet",
                             "-j", jobs, "-extra-arg=-Wno-unknown-warning-option", pattern],
                            cwd=root, capture_output=True, text=True)
    found = sorted(set(line for line in result.stdout.splitlines()
                       if re.search(r": (warning|error): ", line)))
    for line in found:
        print(re.sub(r"\x1b\[[0-9;]*m", "", line))
    print("clang-tidy: %d findings in %d files" % (len(found), len(files)))
    return 1 if found or result.returncode != 0 else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "format":
        return check_format(os.path.abspath(sys.argv[2]))
    if len(sys.argv) >= 4 and sys.argv[1] == "tidy":
        return check_tidy(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
