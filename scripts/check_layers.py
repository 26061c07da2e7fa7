#!/usr/bin/env python3
"""Fails when an #include crosses the declared dependency graph.

Each package directory declares its library and what it depends on in its CMakeLists.txt:

    crv_package(crv_store DEPS crv_status crv_paper ... TEST_DEPS ...)

This check reads those declarations and every C++ file of the repository, and reports as
file:line each

  - include of another package's header when that package is not among the including
    package's declared DEPS (tests, benchmarks and fuzz targets may also use TEST_DEPS):
    a package reaches another only through a dependency it names;
  - include of a third-party library's header (re2/, openssl/, boost/, nlohmann/,
    benchmark/, gtest/, gmock/) the package does not name, and test-only libraries
    (GoogleTest, Google Benchmark) in library code;
  - declared dependency that points the wrong way between the layers. Dependencies point
    one way: cmd -> server -> store -> paper -> platform, and web -> platform; a package
    may also depend on another of its own layer, and the graph has no cycle.

A file outside every package (bench/, tools) is not judged. Headers generated into the
build tree are not judged.

Usage: check_layers.py [ROOT]   (default: the repository holding this script)
Exit status 0 when nothing is found, 1 otherwise.
"""
import os
import re
import sys

SKIP_DIRS = {".git", "build", "node_modules", "third_party"}

# Layer of a package by its directory, and the layers each may depend on.
LAYERS = [
    ("internal/platform/", "platform"),
    ("internal/paper/", "paper"),
    ("internal/store/", "store"),
    ("internal/web/", "web"),
    ("internal/server/", "server"),
    ("cmd/", "cmd"),
]
MAY_USE = {
    "platform": {"platform"},
    "paper": {"paper", "platform"},
    "store": {"store", "paper", "platform"},
    "web": {"web", "platform"},
    "server": {"server", "store", "paper", "web", "platform"},
    "cmd": {"cmd", "server", "store", "paper", "web", "platform"},
}

# Third-party headers by the first component of their include path, and the imported
# targets any one of which makes them available.
EXTERNAL = {
    "re2": {"PkgConfig::RE2"},
    "openssl": {"OpenSSL::Crypto", "OpenSSL::SSL"},
    "boost": {"Boost::headers"},
    "nlohmann": {"nlohmann_json::nlohmann_json"},
}
TEST_ONLY = {"gtest", "gmock"}
BENCH_ONLY = {"benchmark"}

PACKAGE_CALL = re.compile(r"crv_package\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".inc")
TEST_FILE = re.compile(r"(_test|_test_util|_bench|_fuzz|_fixture|_main)\.(cpp|h)$|test_util\.h$|fixture\.h$")


def layer_of(rel_dir):
    d = rel_dir + "/"
    for prefix, layer in LAYERS:
        if d.startswith(prefix):
            return layer
    return None


def read_packages(root):
    """{dir: {"target", "deps", "test_deps"}} for every crv_package call."""
    packages = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
        if "CMakeLists.txt" not in filenames:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in PACKAGE_CALL.finditer(text):
            words = m.group(1).split()
            target, section = words[0], None
            deps, test_deps = [], []
            for w in words[1:]:
                if w in ("DEPS", "TEST_DEPS"):
                    section = w
                elif section == "DEPS":
                    deps.append(w)
                elif section == "TEST_DEPS":
                    test_deps.append(w)
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            packages[rel] = {"target": target, "deps": deps, "test_deps": test_deps}
    return packages


def check(root):
    problems = []
    packages = read_packages(root)
    by_target = {p["target"]: d for d, p in packages.items()}

    # The declared graph: layers and cycles.
    for d, p in sorted(packages.items()):
        layer = layer_of(d)
        for dep in p["deps"] + p["test_deps"]:
            if dep not in by_target:
                continue
            dep_layer = layer_of(by_target[dep])
            if layer and dep_layer and dep_layer not in MAY_USE[layer]:
                problems.append(f"{d}/CMakeLists.txt: {p['target']} ({layer}) depends on "
                                f"{dep} ({dep_layer}), against the direction of the layers")
    state = {}

    def visit(target, path):
        if state.get(target) == "done":
            return
        if state.get(target) == "open":
            cycle = path[path.index(target):] + [target]
            problems.append("dependency cycle: " + " -> ".join(cycle))
            return
        state[target] = "open"
        for dep in packages[by_target[target]]["deps"]:
            if dep in by_target:
                visit(dep, path + [target])
        state[target] = "done"

    for t in sorted(by_target):
        visit(t, [])

    # Every include of every file that belongs to a package.
    for d, p in sorted(packages.items()):
        pkg_dir = os.path.join(root, d)
        for name in sorted(os.listdir(pkg_dir)):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            is_test = bool(TEST_FILE.search(name))
            is_bench = name.endswith("_bench.cpp")
            allowed = set(p["deps"]) | (set(p["test_deps"]) if is_test else set())
            rel_file = f"{d}/{name}"
            with open(os.path.join(pkg_dir, name), encoding="utf-8") as f:
                lines = f.readlines()
            for lineno, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, path = m.groups()
                first = path.split("/", 1)[0]
                if kind == '"':
                    if "/" not in path or not os.path.exists(os.path.join(root, path)):
                        # Beside the file (same package) or generated into the build tree.
                        continue
                    inc_dir = os.path.dirname(path)
                    if inc_dir == d:
                        continue
                    owner = packages.get(inc_dir)
                    if owner is None:
                        problems.append(f"{rel_file}:{lineno}: includes {path}, which belongs "
                                        f"to no package")
                    elif owner["target"] not in allowed:
                        problems.append(f"{rel_file}:{lineno}: includes {path} but "
                                        f"{p['target']} does not declare {owner['target']}")
                    continue
                if first in TEST_ONLY and not is_test:
                    problems.append(f"{rel_file}:{lineno}: {path} in library code")
                elif first in BENCH_ONLY and not is_bench:
                    problems.append(f"{rel_file}:{lineno}: {path} outside a benchmark")
                elif first in EXTERNAL and not (EXTERNAL[first] & allowed):
                    problems.append(f"{rel_file}:{lineno}: includes {path} but {p['target']} "
                                    f"declares none of {', '.join(sorted(EXTERNAL[first]))}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) or dependencies cross the declared graph", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
