#!/usr/bin/env python3
"""Fails when a build or test file names a path outside the repository.

Everything the build and the tests read must come with the checkout, so that a clone in
any folder on any machine builds and passes. This check reads the build files (CMake,
Makefile, package.json, scripts/) and the test files (*_test.*, *.test.mjs, the browser
harness, test helpers and fuzz targets) and reports, as file:line, every

  - relative path whose ".." steps climb above the repository root, resolved from where
    the path is taken: the repository root after ${CMAKE_SOURCE_DIR}, ${PROJECT_SOURCE_DIR}
    or CRV_SOURCE_DIR, otherwise the file's own folder (tests run there, scripts locate
    themselves from there); a path after any other variable cannot be judged and is left
    alone;
  - absolute path into a folder that contains the checkout: with the checkout in
    /srv/src/x, any /srv/... path; with it in /home/ann/src/x, any /home/ann/... path
    (the folders of the machine's layout, /, /home, /tmp, /usr and the like, are not
    counted, since tests use made-up paths such as /home/u as data).

System paths (/usr/bin/chromium, /tmp, /dev/null, /proc) are fine: the machine set-up
(scripts/install-deps.sh) provides them. URL paths that start with "/" ("/crv/../x") are
not file paths and are not judged. A line holding "check-paths: allow" is skipped, for
the rare test whose path is data rather than something it reads.

Usage: check_paths.py [ROOT]   (default: the repository holding this script)
Exit status 0 when nothing is found, 1 otherwise.
"""
import os
import re
import sys

SKIP_DIRS = {".git", "build", "node_modules", "third_party"}
BUILD_NAMES = {"CMakeLists.txt", "Makefile", "package.json"}
BUILD_SUFFIXES = (".cmake",)
TEST_NAME = re.compile(r"(_test|_test_util|_fuzz|\.test|fixture|harness|testdir|testpaper)"
                       r"[^/]*\.(cpp|h|py|mjs|js|sh)$")
ALLOW = "check-paths: allow"
SYSTEM_ROOTS = {"/", "/home", "/Users", "/tmp", "/var", "/var/tmp", "/usr", "/opt", "/srv", "/mnt",
                "/media"}
# This checker and its test spell out the very paths they look for.
SELF = {"scripts/check_paths.py", "scripts/check_paths_test.py"}

# A ".." path segment: preceded by the start, a slash or a delimiter, followed by the end,
# a slash or a delimiter.
DOTDOT = re.compile(r"(?:(?<=^)|(?<=[/\s\"'`(=,]))\.\.(?=$|[/\\\s\"'`),;])")
PATH_CHARS = re.compile(r"[\w.\-/]*$")
# What may stand right before a path, and the folder the path is then taken from.
ROOT_BASE = re.compile(
    r"(\$\{(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR|CMAKE_HOME_DIRECTORY)\}"
    r"|CRV_SOURCE_DIR\)?\s*/?\s*\"|CRV_SOURCE_DIR\s*\"|\$\(CURDIR\))$")
HERE_BASE = re.compile(
    r"(\$\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}|\$\(dirname [^)]*\)"
    r"|__dirname\s*,\s*[\"'`]|import\.meta\.dirname\s*,\s*[\"'`])$")
VARIABLE_BASE = re.compile(r"(\$\{[^}]*\}|\$\([^)]*\)|\$\w+|\w+\)?\s*/\s*\"|\w+\s*,\s*[\"'`])$")
# A bare ".." joined onto the repository root: path(CRV_SOURCE_DIR) / "..", join(ROOT, "..").
ROOT_JOIN = re.compile(r"(CRV_SOURCE_DIR|CMAKE_SOURCE_DIR)\)?\s*/\s*\"\.\.\"")


def scanned(rel):
    name = os.path.basename(rel)
    if rel in SELF:
        return False
    if name in BUILD_NAMES or name.endswith(BUILD_SUFFIXES):
        return True
    if rel.startswith("scripts/"):
        return True
    return TEST_NAME.search(rel) is not None


def files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for f in sorted(filenames):
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if scanned(rel):
                yield path, rel


def ancestors(root):
    """The folders that contain the checkout, other than system ones."""
    out = []
    d = os.path.dirname(root)
    while d and d not in SYSTEM_ROOTS:
        out.append(d.rstrip("/") + "/")
        parent = os.path.dirname(d)
        if parent == d:
            break
        d = parent
    return out


def inside(path, root):
    path = os.path.normpath(path)
    return path == root or path.startswith(root.rstrip("/") + "/")


def escapes(line, match, file_dir, root):
    """True when the path holding the ".." at match climbs out of the repository."""
    before = line[:match.start()]
    left = PATH_CHARS.search(before).group(0)
    base_text = before[:len(before) - len(left)]
    if left.startswith("/") and not base_text.endswith(("}", ")", "\"")):
        return False  # an absolute path, URL paths included: judged by the other rule
    if ROOT_BASE.search(base_text):
        base = root
    elif HERE_BASE.search(base_text):
        base = file_dir
    elif VARIABLE_BASE.search(base_text):
        return False  # taken from a variable whose value is not known here
    else:
        base = file_dir
    rest = re.match(r"[\w.\-/]*", line[match.end():]).group(0)
    return not inside(os.path.join(base, left.lstrip("/") + ".." + rest), root)


def check(root):
    root = os.path.realpath(root)
    above = ancestors(root)
    absolute = re.compile(r"(?<![\w.~\-])(" + "|".join(re.escape(p) for p in above) + ")")
    problems = []
    for path, rel in files(root):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
        except OSError as e:
            problems.append(f"{rel}: cannot read: {e}")
            continue
        file_dir = os.path.dirname(path)
        for number, line in enumerate(lines, 1):
            if ALLOW in line:
                continue
            where = f"{rel}:{number}: "
            outside = [m for m in (absolute.finditer(line) if above else [])
                       if not inside(re.match(r"[\w.\-/]*", line[m.start():]).group(0), root)]
            if outside:
                problems.append(where + f"absolute path outside the repository ({outside[0].group(1)}...)")
                continue
            if ROOT_JOIN.search(line):
                problems.append(where + "path above the repository root")
                continue
            if any(escapes(line, m, file_dir, root) for m in DOTDOT.finditer(line)):
                problems.append(where + "path above the repository root")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} path(s) outside the repository: everything the build and the "
              "tests read must be inside the checkout", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
