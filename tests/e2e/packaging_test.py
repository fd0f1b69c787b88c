#!/usr/bin/env python3
"""What users install: the install tree, the Debian package (checked by
lintian), the portable tarball with its fully static program, and with
--windows the zip of the Windows build; each with the manual pages or the
players' README in Russian and English.

    packaging_test.py --build-dir build --source-dir . [--windows]
"""

import argparse
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

from built_program import PT_DYNAMIC, PT_INTERP, program_header_types

BUILD = None
SOURCE = None
WINDOWS = False
PROCESSOR = "x86_64"
EMULATOR = []  # the command that runs a program of another processor
TAUNT = "Щас как дам по морде!\n\n".encode("cp866")


def make_package(generator, output):
    """The one package that cpack makes with `generator` in `output`."""
    subprocess.run(["cpack", "-G", generator, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                    "-B", output], check=True, stdout=subprocess.DEVNULL, cwd=output)
    packages = [os.path.join(output, name) for name in os.listdir(output)
                if os.path.isfile(os.path.join(output, name)) and name != "SHA256SUMS"]
    if len(packages) != 1:
        raise AssertionError("expected one package, found %r" % packages)
    with open(os.path.join(output, "SHA256SUMS")) as sums, open(packages[0], "rb") as package:
        listed = "%s  %s\n" % (hashlib.sha256(package.read()).hexdigest(),
                               os.path.basename(packages[0]))
        if sums.read() != listed:
            raise AssertionError("SHA256SUMS does not list exactly %s" % packages[0])
    return packages[0]


# What only one system's player needs, in either language.
PLAYERS_OWN = {"linux": ("./tarvomex", "man -l tarvomex.ru.6", "iconv -f UTF-8", "echo $?"),
               "windows": ("tarvomex.exe", "%ERRORLEVEL%", "double-click", "Двойным щелчком",
                           "chcp 866")}


def assert_players_readme(test, text, system):
    """A README for whoever plays on `system`: the Russian text, then the
    English one, on how to run the unpacked program there; nothing of the
    other system, of building it or of the developers' tree."""
    test.assertLess(text.index("## Как запустить"), text.index("## Running it"), "Russian first")
    for told in ("code page 866", "кодовая страница 866", "Exit status", "Код завершения", "MIT"):
        test.assertIn(told, text)
    for own in PLAYERS_OWN[system]:
        test.assertIn(own, text)
    other_system, = set(PLAYERS_OWN) - {system}
    for foreign in PLAYERS_OWN[other_system] + ("<!--", "cmake", "./build", "docs/", "tests/"):
        test.assertNotIn(foreign, text)


def shown_manual_page(arguments, environment):
    """What man shows for `arguments` in `environment`, as plain text."""
    if shutil.which("man") is None:
        raise unittest.SkipTest("needs man (man-db)")
    environment = dict(environment, PATH=os.environ["PATH"], MANPAGER="cat", MANWIDTH="80")
    return subprocess.run(["man"] + arguments, env=environment, capture_output=True, check=True,
                          text=True).stdout


def play(program):
    return subprocess.run(EMULATOR + [program], input=TAUNT, capture_output=True, timeout=60)


class LinuxPackages(unittest.TestCase):
    def setUp(self):
        if WINDOWS:
            self.skipTest("Linux packages")

    def test_install_tree_holds_the_program_its_manual_page_and_documents(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            program = os.path.join(prefix, "bin", "tarvomex")
            self.assertTrue(os.access(program, os.X_OK))
            for document in ("share/man/man6/tarvomex.6.gz", "share/man/ru/man6/tarvomex.6.gz",
                             "share/doc/tarvomex/copyright", "share/doc/tarvomex/changelog.gz"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, document)), document)
            played = play(program)
            self.assertEqual((played.returncode, played.stderr), (0, b""))

    def test_debian_package_is_lintian_clean(self):
        if EMULATOR:
            self.skipTest("the Debian package is made for the build machine's architecture only")
        if shutil.which("dpkg-deb") is None:
            self.skipTest("needs dpkg-deb")
        with tempfile.TemporaryDirectory() as output:
            package = make_package("DEB", output)
            self.assertEqual(os.path.basename(package), "tarvomex_1.0_amd64.deb")
            contents = subprocess.run(["dpkg", "--contents", package], capture_output=True,
                                      check=True, text=True).stdout
            self.assertRegex(contents, r"-rwxr-xr-x root/root .* \./usr/games/tarvomex\n")
            for path in ("./usr/share/man/man6/tarvomex.6.gz",
                         "./usr/share/man/ru/man6/tarvomex.6.gz",
                         "./usr/share/doc/tarvomex/copyright",
                         "./usr/share/doc/tarvomex/changelog.gz"):
                self.assertIn(path, contents)
            fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Section",
                                     "Depends", "Maintainer"], capture_output=True, check=True,
                                    text=True).stdout
            self.assertIn("Package: tarvomex", fields)
            self.assertIn("Section: games", fields)
            self.assertRegex(fields, r"Depends: libc6 \(>= [0-9.]+\)")
            if shutil.which("lintian") is None:
                self.skipTest("lintian is not installed")
            lint = subprocess.run(["lintian", "--pedantic", "--tag-display-limit", "0", package],
                                  capture_output=True, text=True)
            complaints = [line for line in lint.stdout.splitlines()
                          if line.startswith(("E:", "W:", "P:"))]
            self.assertEqual(complaints, [], lint.stdout)

    def test_debian_package_shows_the_russian_manual_page_under_a_russian_locale(self):
        if EMULATOR:
            self.skipTest("the Debian package is made for the build machine's architecture only")
        if shutil.which("dpkg-deb") is None or shutil.which("localedef") is None:
            self.skipTest("needs dpkg-deb and localedef")
        with tempfile.TemporaryDirectory() as output:
            root, locales = os.path.join(output, "root"), os.path.join(output, "locales")
            subprocess.run(["dpkg-deb", "-x", make_package("DEB", output), root], check=True)
            # A locale of the test's own, so that the machine's list stays as it is.
            os.mkdir(locales)
            subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                            os.path.join(locales, "ru_RU.UTF-8")], capture_output=True)
            if not os.path.isdir(os.path.join(locales, "ru_RU.UTF-8")):
                self.skipTest("localedef has no ru_RU definition (package locales)")
            for language, heading in (("ru_RU.UTF-8", "КОД ЗАВЕРШЕНИЯ"), ("C.UTF-8", "EXIT STATUS")):
                shown = shown_manual_page(["tarvomex"], {
                    "LANG": language, "LOCPATH": locales,
                    "MANPATH": os.path.join(root, "usr", "share", "man")})
                self.assertIn(heading, shown, language)

    def test_portable_tarball_holds_a_fully_static_program(self):
        if not os.path.exists(os.path.join(BUILD, "portable", "tarvomex")):
            self.skipTest("this build makes no portable program (sanitizers)")
        with tempfile.TemporaryDirectory() as output:
            package = make_package("TGZ", output)
            folder = "tarvomex-1.0-linux-%s/" % PROCESSOR
            self.assertEqual(os.path.basename(package), folder[:-1] + ".tar.gz")
            with tarfile.open(package) as archive:
                self.assertEqual(archive.getnames(),
                                 [folder[:-1]] + [folder + name for name in
                                                  ("LICENSE", "README.md", "tarvomex",
                                                   "tarvomex.6", "tarvomex.ru.6")], "sorted")
                self.assertEqual({(entry.uid, entry.gid) for entry in archive}, {(0, 0)})
                archive.extractall(output)
            with open(os.path.join(output, folder, "README.md"), encoding="utf-8") as readme:
                assert_players_readme(self, readme.read(), "linux")
            for page, heading in (("tarvomex.6", "EXIT STATUS"), ("tarvomex.ru.6", "КОД ЗАВЕРШЕНИЯ")):
                self.assertIn(heading, shown_manual_page(
                    ["-l", os.path.join(output, folder, page)], {"LANG": "C.UTF-8"}), page)
            program = os.path.join(output, folder, "tarvomex")
            types = program_header_types(program)
            self.assertNotIn(PT_INTERP, types, "no dynamic loader")
            self.assertNotIn(PT_DYNAMIC, types, "no shared library")
            played = play(program)
            self.assertEqual((played.returncode, played.stderr), (0, b""))


class WindowsZip(unittest.TestCase):
    def setUp(self):
        if not WINDOWS:
            self.skipTest("the Windows build's package")

    def test_zip_holds_the_program_and_documents_with_cr_lf(self):
        with tempfile.TemporaryDirectory() as output:
            package = make_package("ZIP", output)
            self.assertEqual(os.path.basename(package), "tarvomex-1.0-windows-x86.zip")
            folder = "tarvomex-1.0-windows-x86/"
            with zipfile.ZipFile(package) as archive:
                self.assertEqual(archive.namelist(),
                                 [folder + name for name in
                                  ("LICENSE.txt", "README.txt", "tarvomex.exe")], "sorted")
                for document in ("LICENSE.txt", "README.txt"):
                    text = archive.read(folder + document)
                    self.assertGreater(text.count(b"\r\n"), 10)
                    self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), document)
                readme = archive.read(folder + "README.txt")
                self.assertTrue(readme.startswith(b"\xef\xbb\xbf"), "a byte-order mark")
                assert_players_readme(self, readme.decode("utf-8-sig").replace("\r\n", "\n"),
                                      "windows")
                self.assertEqual(archive.read(folder + "tarvomex.exe")[:2], b"MZ")


def main():
    global BUILD, SOURCE, WINDOWS, PROCESSOR, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--windows", action="store_true", help="the Windows build's zip")
    parser.add_argument("--processor", default="x86_64", help="the Linux build's processor")
    parser.add_argument("--emulator", default="", help="runs a program of another processor")
    args, rest = parser.parse_known_args()
    BUILD, SOURCE, WINDOWS = (os.path.abspath(args.build_dir), os.path.abspath(args.source_dir),
                              args.windows)
    PROCESSOR, EMULATOR = args.processor, shlex.split(args.emulator)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
