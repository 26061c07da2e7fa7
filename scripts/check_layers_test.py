#!/usr/bin/env python3
"""Tests of check_layers.py on a small tree of packages: each case adds one line to it."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# A platform library, a paper library using it, a store using the paper, and web.
TREE = {
    "internal/platform/status/CMakeLists.txt": "crv_package(crv_status)",
    "internal/platform/status/status.h": "#pragma once",
    "internal/platform/text/CMakeLists.txt": "crv_package(crv_text DEPS crv_status PkgConfig::RE2\n"
                                             "  TEST_DEPS crv_crypto)",
    "internal/platform/text/text.h": '#include "internal/platform/status/status.h"',
    "internal/platform/crypto/CMakeLists.txt": "crv_package(crv_crypto DEPS OpenSSL::Crypto)",
    "internal/platform/crypto/crypto.h": "#include <openssl/sha.h>",
    "internal/paper/paper/CMakeLists.txt": "# the paper\ncrv_package(crv_paper DEPS crv_text)",
    "internal/paper/paper/paper.h": '#include "internal/platform/text/text.h"',
    "internal/store/CMakeLists.txt": "crv_package(crv_store DEPS crv_paper crv_text)",
    "internal/store/store.h": '#include "internal/paper/paper/paper.h"',
    "internal/web/CMakeLists.txt": "crv_package(crv_web DEPS crv_text)",
    "internal/web/web.h": "#pragma once",
}


class CheckLayers(unittest.TestCase):
    def run_tree(self, extra):
        with tempfile.TemporaryDirectory() as root:
            files = dict(TREE)
            for rel, text in extra.items():
                files[rel] = files.get(rel, "") + "\n" + text if rel.endswith(".cpp") else text
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text + "\n")
            return check_layers.check(root)

    def test_the_fixture_is_clean(self):
        self.assertEqual(self.run_tree({}), [])

    def test_includes(self):
        cases = [
            # (file, line, expected start of the finding, or None when clean)
            ("internal/store/a.cpp", '#include "internal/paper/paper/paper.h"', None),
            ("internal/store/a.cpp", '#include "internal/store/store.h"', None),
            ("internal/store/a.cpp", '#include "local.h"', None),  # beside the file
            ("internal/store/a.cpp", '#include "internal/platform/status/status.h"',
             "internal/store/a.cpp:2: includes internal/platform/status/status.h but crv_store"
             " does not declare crv_status"),
            ("internal/paper/paper/a.cpp", '#include "internal/store/store.h"',
             "internal/paper/paper/a.cpp:2: includes internal/store/store.h but crv_paper"),
            ("internal/platform/text/x_test.cpp", '#include "internal/platform/crypto/crypto.h"',
             None),  # a test may use TEST_DEPS
            ("internal/platform/text/x.cpp", '#include "internal/platform/crypto/crypto.h"',
             "internal/platform/text/x.cpp:2: includes internal/platform/crypto/crypto.h"),
            ("internal/platform/text/x.cpp", "#include <re2/re2.h>", None),
            ("internal/paper/paper/x.cpp", "#include <re2/re2.h>",
             "internal/paper/paper/x.cpp:2: includes re2/re2.h but crv_paper declares none"),
            ("internal/platform/crypto/x.cpp", "#include <openssl/evp.h>", None),
            ("internal/platform/text/x.cpp", "#include <gtest/gtest.h>",
             "internal/platform/text/x.cpp:2: gtest/gtest.h in library code"),
            ("internal/platform/text/x_test.cpp", "#include <gtest/gtest.h>", None),
            ("internal/platform/text/x_test.cpp", "#include <benchmark/benchmark.h>",
             "internal/platform/text/x_test.cpp:2: benchmark/benchmark.h outside a benchmark"),
            ("internal/platform/text/x_bench.cpp", "#include <benchmark/benchmark.h>", None),
            ("internal/platform/text/x.cpp", "#include <string>", None),
        ]
        for rel, line, expected in cases:
            with self.subTest(file=rel, line=line):
                problems = self.run_tree({rel: line})
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(expected), problems)

    def test_declared_graph(self):
        cases = [
            # A lower layer naming a higher one, web naming anything but the platform, a cycle.
            ({"internal/platform/text/CMakeLists.txt": "crv_package(crv_text DEPS crv_paper)"},
             "depends on crv_paper (paper), against the direction of the layers"),
            ({"internal/web/CMakeLists.txt": "crv_package(crv_web DEPS crv_store)"},
             "depends on crv_store (store), against the direction of the layers"),
            ({"internal/platform/status/CMakeLists.txt": "crv_package(crv_status DEPS crv_text)"},
             "dependency cycle: "),
        ]
        for extra, expected in cases:
            with self.subTest(expected=expected):
                problems = self.run_tree(extra)
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
