#!/usr/bin/env python3
"""Tests of check_paths.py on small trees: one file per case, its line found or not."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_paths  # noqa: E402


class CheckPaths(unittest.TestCase):
    def run_case(self, rel, line, parent_dirs=("outer",)):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(os.path.realpath(tmp), *parent_dirs, "repo")
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("first line\n" + line.replace("{root}", root) + "\n")
            return check_paths.check(root)

    def test_cases(self):
        cases = [
            # (file, line, flagged)
            ("CMakeLists.txt", 'set(D "${CMAKE_SOURCE_DIR}/../outside" CACHE PATH "data")', True),
            ("CMakeLists.txt", 'set(D "${PROJECT_SOURCE_DIR}/third_party/x/../y")', False),
            ("a/b/CMakeLists.txt", "add_test(NAME t COMMAND x ${CMAKE_CURRENT_SOURCE_DIR}/../../data)", False),
            ("a/b/CMakeLists.txt", "add_test(NAME t COMMAND x ${CMAKE_CURRENT_SOURCE_DIR}/../../../data)", True),
            ("cmake/x.cmake", "include(../../other/rules.cmake)", True),
            ("a/CMakeLists.txt", "set(OUT ${CMAKE_BINARY_DIR}/../out)", False),  # value unknown here
            ("Makefile", "DATA := $(CURDIR)/../outside", True),
            ("package.json", '"test": "node ../elsewhere/run.mjs"', True),
            ("scripts/x.sh", 'root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"', False),
            ("scripts/x.sh", 'cat "$(dirname "$0")/../../outside/x"', True),
            ("a/b/x_test.cpp", 'ReadFile("../../fixtures/x.html");', False),
            ("a/b/x_test.cpp", 'ReadFile("../../../outside/x.html");', True),
            ("a/b/x_test.cpp", 'std::filesystem::path(CRV_SOURCE_DIR) / ".." / "outside"', True),
            ("a/b/x_test.cpp", 'const char* kDir = CRV_SOURCE_DIR "/../outside";', True),
            ("a/b/x_test.cpp", 'Get("/crv/../../escape.txt");  // a URL path', False),
            ("a/b/x_test.cpp", 'Open("/usr/share/zoneinfo/UTC"); Open("/home/u/.config")', False),
            ("a/b/x_test.cpp", 'Open("{root}/a/b/data.txt");', False),
            ("a/b/x_test.cpp", 'Open("{root}/../outside/data.txt");', True),
            ("a/b/x_test.cpp", 'Open("{root}x/data.txt");', True),  # a sibling of the checkout
            ("a/b/x_test.cpp", 'ReadFile("../../../x");  // check-paths: allow', False),
            ("a/browser/harness.mjs", 'const data = path.join(__dirname, "../../../../x");', True),
            ("examples/run_test.py", 'ROOT = os.path.join(os.path.dirname(__file__), "..")', False),
            ("a/b/lib.cpp", 'ReadFile("../../../outside/x.html");', False),  # not a test file
        ]
        for rel, line, flagged in cases:
            with self.subTest(file=rel, line=line):
                problems = self.run_case(rel, line)
                self.assertEqual(bool(problems), flagged, problems)
                if flagged:
                    self.assertTrue(problems[0].startswith(rel + ":2: "), problems)

    def test_folders_of_the_machine_layout_are_not_counted(self):
        # Only the folders holding the checkout count, not the system folder above them:
        # with the checkout in /tmp/tmpXYZ/repo, /tmp/other is fine, /tmp/tmpXYZ/other is not.
        self.assertEqual(self.run_case("x_test.cpp", 'Open("/tmp/other");', parent_dirs=()), [])
        self.assertEqual(len(self.run_case("x_test.cpp", 'Open("{root}/../../other");')), 1)

    def test_skips_build_output_dependencies_and_vendored_data(self):
        for folder in ("build", "node_modules", "third_party", ".git"):
            with self.subTest(folder=folder):
                self.assertEqual(self.run_case(folder + "/CMakeLists.txt", "include(../../../x)"), [])

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "repo")
            os.makedirs(root)
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write("project(x)\n")
            self.assertEqual(check_paths.main(["check_paths.py", root]), 0)
            with open(os.path.join(root, "CMakeLists.txt"), "a") as f:
                f.write('set(D "${CMAKE_SOURCE_DIR}/../outside")\n')
            self.assertEqual(check_paths.main(["check_paths.py", root]), 1)


if __name__ == "__main__":
    unittest.main()
