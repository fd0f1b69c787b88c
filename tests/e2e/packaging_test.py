#!/usr/bin/env python3
"""The install tree and the Debian package hold the program and its manual
page, and the manual page renders without warnings.

    packaging_test.py --build-dir build --source-dir .
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None
SOURCE = None
TAUNT = "Щас как дам по морде!\n\n".encode("cp866")


class Install(unittest.TestCase):
    def test_install_tree_holds_the_program_and_its_manual_page(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            program = os.path.join(prefix, "bin", "tarvomex")
            self.assertTrue(os.access(program, os.X_OK))
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man6",
                                                        "tarvomex.6")))
            played = subprocess.run([program], input=TAUNT, capture_output=True)
            self.assertEqual((played.returncode, played.stderr), (0, b""))

    def test_debian_package(self):
        if shutil.which("cpack") is None or shutil.which("dpkg-deb") is None:
            self.skipTest("needs cpack and dpkg-deb")
        with tempfile.TemporaryDirectory() as output:
            subprocess.run(["cpack", "-G", "DEB", "--config",
                            os.path.join(BUILD, "CPackConfig.cmake"), "-B", output],
                           check=True, stdout=subprocess.DEVNULL, cwd=output)
            package, = [os.path.join(output, f) for f in os.listdir(output) if f.endswith(".deb")]
            contents = subprocess.run(["dpkg", "--contents", package], capture_output=True,
                                      check=True, text=True).stdout
            self.assertRegex(contents, r"-rwxr-xr-x .* \./usr/bin/tarvomex\n")
            self.assertIn("./usr/share/man/man6/tarvomex.6", contents)
            fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Section",
                                     "Depends"], capture_output=True, check=True,
                                    text=True).stdout
            self.assertIn("Package: tarvomex", fields)
            self.assertIn("Section: games", fields)
            self.assertIn("libc6", fields)


class ManualPage(unittest.TestCase):
    PAGE = property(lambda self: os.path.join(SOURCE, "man", "tarvomex.6"))

    def test_renders_without_warnings(self):
        rendered = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P-cbou", self.PAGE],
                                  capture_output=True, check=True)
        self.assertEqual(rendered.stderr, b"")
        for heading in (b"NAME", b"SYNOPSIS", b"OPTIONS", b"EXIT STATUS"):
            self.assertIn(heading, rendered.stdout)

    def test_lints_clean(self):
        if shutil.which("mandoc") is None:
            self.skipTest("mandoc is not installed")
        lint = subprocess.run(["mandoc", "-T", "lint", self.PAGE], capture_output=True)
        self.assertEqual((lint.returncode, lint.stdout, lint.stderr), (0, b"", b""))


def main():
    global BUILD, SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    BUILD, SOURCE = os.path.abspath(args.build_dir), os.path.abspath(args.source_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
