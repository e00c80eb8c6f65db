#!/usr/bin/env python3
"""The layout check against copies of the repository with one fault planted in each: a
source dropped from its target's list, a page whose graph differs, an include the graph
does not allow, an allowed edge no source uses. The repository as it stands passes.

    python3 scripts/check_layout_test.py [REPOSITORY]
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent


def copy_tree(source, target):
    shutil.copytree(source, target,
                    ignore=lambda folder, names: [n for n in names
                                                  if n.startswith("build") or n == ".git"])


class LayoutCheckTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name) / "repository"
        copy_tree(REPOSITORY, self.root)

    def tearDown(self):
        self.folder.cleanup()

    def check(self):
        run = subprocess.run([sys.executable, str(self.root / "scripts" / "check-layout.py"),
                              str(self.root)],
                             capture_output=True, text=True)
        return run.returncode, run.stderr

    def edit(self, relative, old, new):
        path = self.root / relative
        text = path.read_text(encoding="utf-8")
        self.assertIn(old, text, f"{relative} no longer holds {old!r}")
        path.write_text(text.replace(old, new, 1), encoding="utf-8")

    def assertFails(self, message):
        code, errors = self.check()
        self.assertEqual(code, 1, errors)
        self.assertIn(message, errors)

    def test_the_repository_passes(self):
        code, errors = self.check()
        self.assertEqual(code, 0, errors)

    def test_a_source_dropped_from_its_library(self):
        self.edit("CMakeLists.txt", "    export/options.cpp\n", "")
        self.assertFails("export/options.cpp: no CMake target lists it")

    def test_a_source_named_only_in_a_comment_or_a_property(self):
        self.edit("CMakeLists.txt", "    targa/rle_bytes.cpp\n", "    # targa/rle_bytes.cpp\n")
        self.assertFails("targa/rle_bytes.cpp: no CMake target lists it")

    def test_a_test_dropped_from_the_loops_list(self):
        self.edit("tests/CMakeLists.txt", "    module_test\n", "")
        self.assertFails("tests/module_test.cpp: no CMake target lists it")

    def test_a_page_draws_an_edge_that_is_not_allowed(self):
        self.edit("README.md", "register  -> frame\n", "register  -> frame, host\n")
        self.assertFails("README.md: its folder graph differs")

    def test_an_include_the_graph_does_not_allow(self):
        self.edit("pixels/dither.cpp", '#include "pixels/noise.h"\n',
                  '#include "pixels/noise.h"\n#include "targa/targa_format.h"\n')
        self.assertFails("pixels/dither.cpp: pixels/ must not include targa/")

    def test_an_allowed_edge_no_source_uses(self):
        self.edit("scripts/check-layout.py", '"register": {"frame"}', '"register": {"frame", "host"}')
        self.assertFails("register -> host is allowed but no source uses it")


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        REPOSITORY = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main()
