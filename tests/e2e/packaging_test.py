#!/usr/bin/env python3
"""What users install: the install tree, the Debian package (checked by
lintian), the portable tarball with its fully static program, and with
--windows the zip of the Windows build; each with the manual pages or the
players' README in Russian and English.

    packaging_test.py --build-dir build --source-dir . [--windows]
"""

import argparse
import email.utils
import functools
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

from built_program import PT_DYNAMIC, PT_INTERP, locale_folder, program_header_types

BUILD = None
SOURCE = None
WINDOWS = False
HARDENED = False
BINDIR = "bin"  # where the install tree holds the program
PROCESSOR = "x86_64"
EMULATOR = []  # the command that runs a program of another processor
# Unpacking as a player's tar does: Pythons without extraction filters know
# only that, and newer ones warn unless a filter is named.
EXTRACT_AS_TAR = {"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}
TAUNT = "Щас как дам по морде!\n\n".encode("cp866")


def make_package(generator, output):
    """The one package that cpack makes with `generator` in `output`, under
    the umask of hardened build machines, which leaves new folders and copies
    to their owner alone."""
    subprocess.run(["cpack", "-G", generator, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                    "-B", output], check=True, stdout=subprocess.DEVNULL, cwd=output,
                   umask=0o077)
    packages = [os.path.join(output, name) for name in os.listdir(output)
                if os.path.isfile(os.path.join(output, name))]
    if len(packages) != 1:
        raise AssertionError("expected one package, found %r" % packages)
    return packages[0]


PROGRAMS = ("tarvomex", "tarvomex.exe")


def assert_release_entries(test, entries):
    """Every entry of a package, as (name, is_folder, mode, uid, gid): folders
    and the program 0755, every other file 0644, all owned by 0/0, whatever
    umask and user made the package."""
    test.assertTrue(entries)
    for name, is_folder, mode, uid, gid in entries:
        wanted = 0o755 if is_folder or os.path.basename(name) in PROGRAMS else 0o644
        test.assertEqual((oct(mode), uid, gid), (oct(wanted), 0, 0), name)


def ar_members(data):
    """(name, mode, uid, gid) of each member of an ar archive, as a .deb is."""
    if not data.startswith(b"!<arch>\n"):
        raise AssertionError("not an ar archive")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60].decode("ascii")
        size = int(header[48:58])
        members.append((header[:16].rstrip().rstrip("/"), int(header[40:48], 8),
                        int(header[28:34]), int(header[34:40])))
        at += 60 + size + size % 2
    return members


def tar_entries(archive):
    return [(entry.name, entry.isdir(), entry.mode, entry.uid, entry.gid) for entry in archive]


# What only one system's player needs, in either language.
PLAYERS_OWN = {"linux": ("./tarvomex", "man -l tarvomex.ru.6", "iconv -f UTF-8", "echo $?"),
               "windows": ("tarvomex.exe", "%ERRORLEVEL%", "double-click", "Двойным щелчком",
                           "chcp 866")}


def assert_players_readme(test, text, system):
    """A README for whoever plays on `system`: the Russian text, then the
    English one, on how to run the unpacked program there; nothing of the
    other system, of building it or of the developers' tree."""
    test.assertLess(text.index("Как запустить"), text.index("Running it"), "Russian first")
    for told in ("code page 866", "кодовой странице\u00a0866", "Exit status", "Код выхода", "MIT"):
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


# The oldest C library of the systems the Debian package is for: Ubuntu 22.04
# LTS has 2.35 (Debian 12 has 2.36).
OLDEST_GLIBC = (2, 35)


def version(text):
    return tuple(int(part) for part in text.split("."))


def glibc_versions_needed(program):
    """Every GLIBC_ symbol version that `program` imports, as tuples."""
    if shutil.which("objdump") is None:
        raise unittest.SkipTest("needs objdump (binutils)")
    symbols = subprocess.run(["objdump", "-T", program], capture_output=True, check=True,
                             text=True).stdout
    return {version(found) for found in re.findall(r"\(GLIBC_([0-9.]+)\)", symbols)}


def lintian_complaints(path, inside=()):
    """The errors, warnings and pedantic tags lintian finds in a package or
    a .changes file's packages; `inside` is the command that runs a tool in
    another system's root (none for this system's)."""
    lint = subprocess.run(list(inside) + ["lintian", "--pedantic", "--tag-display-limit", "0",
                                          path], capture_output=True, text=True)
    return [line for line in lint.stdout.splitlines() if line.startswith(("E:", "W:", "P:"))]


def hardening_complaints(program, inside=()):
    """What hardening-check (run by `inside`, as lintian_complaints) finds
    missing in `program`, as a distribution's build carries it. Fortification
    is checked by the flags alone: every system call goes through a table of
    the functions themselves, so no call site knows a buffer's size. The C
    library's start files on Debian 12 carry no control-flow protection note,
    so no program there can have it (see `first_instruction`). Newer checkers
    also ask for 64-bit ARM's branch protection, which other processors lack."""
    if not inside and shutil.which("hardening-check") is None:
        raise unittest.SkipTest("needs hardening-check (devscripts)")
    checker = list(inside) + ["hardening-check", "--nofortify", "--nocfprotection"]
    usage = subprocess.run(checker[:-2] + ["--help"], capture_output=True, text=True).stdout
    if "--nobranchprotection" in usage and os.uname().machine != "aarch64":
        checker.append("--nobranchprotection")
    checked = subprocess.run(checker + [program], capture_output=True, text=True)
    complaints = [line.strip() for line in checked.stdout.splitlines()[1:]
                  if ": no" in line and "(ignored)" not in line]
    if checked.returncode != 0 and not complaints:
        complaints.append(checked.stdout + checked.stderr)
    return complaints


def first_instruction(program, function):
    """The first instruction of `function` in an unstripped x86-64 program:
    endbr64 where the code was built with -fcf-protection."""
    code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", program], capture_output=True,
                          check=True, text=True).stdout
    found = re.search(r"^[0-9a-f]+ <%s>:\n\s+[0-9a-f]+:\s+(\w+)" % function, code, re.M)
    return found and found.group(1)


@functools.lru_cache(maxsize=None)
def _package_folder():
    return tempfile.TemporaryDirectory(prefix="tarvomex-deb-")


@functools.lru_cache(maxsize=None)
def unpacked_debian_package():
    """The Debian package, made once for the run, and the folder it is
    unpacked in; both are removed at exit."""
    output = _package_folder().name
    package = make_package("DEB", output)
    subprocess.run(["dpkg-deb", "-x", package, os.path.join(output, "root")], check=True)
    return package, os.path.join(output, "root")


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
            program = os.path.join(prefix, BINDIR, "tarvomex")
            self.assertTrue(os.access(program, os.X_OK))
            for document in ("share/man/man6/tarvomex.6.gz", "share/man/ru/man6/tarvomex.6.gz",
                             "share/doc/tarvomex/copyright", "share/doc/tarvomex/changelog.gz"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, document)), document)
            played = play(program)
            self.assertEqual((played.returncode, played.stderr), (0, b""))

    def test_install_after_building_the_program_alone(self):
        """The README's build line makes only the program's target; the
        install that follows it still finds the manual pages."""
        with tempfile.TemporaryDirectory() as folder:
            build, prefix = os.path.join(folder, "build"), os.path.join(folder, "prefix")
            quiet = {"check": True, "stdout": subprocess.DEVNULL}
            subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DBUILD_TESTING=OFF",
                            "-DTARVOMEX_PORTABLE=OFF"], **quiet)
            subprocess.run(["cmake", "--build", build, "--target", "tarvomex"], **quiet)
            subprocess.run(["cmake", "--install", build, "--prefix", prefix], **quiet)
            for document in ("share/man/man6/tarvomex.6.gz", "share/man/ru/man6/tarvomex.6.gz",
                             "share/doc/tarvomex/changelog.gz"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, document)), document)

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
            for path in ("./usr/games/tarvomex", "./usr/share/man/man6/tarvomex.6.gz",
                         "./usr/share/man/ru/man6/tarvomex.6.gz",
                         "./usr/share/doc/tarvomex/copyright",
                         "./usr/share/doc/tarvomex/changelog.gz"):
                self.assertIn(path + "\n", contents)
            with open(package, "rb") as deb:
                members = ar_members(deb.read())
            self.assertEqual([member[0] for member in members],
                             ["debian-binary", "control.tar.gz", "data.tar.gz"])
            for name, mode, uid, gid in members:
                self.assertEqual((oct(mode & 0o7777), uid, gid), (oct(0o644), 0, 0), name)
            files = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True,
                                   check=True).stdout
            with tarfile.open(fileobj=io.BytesIO(files)) as archive:
                assert_release_entries(self, tar_entries(archive))
            fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Section",
                                     "Depends", "Maintainer"], capture_output=True, check=True,
                                    text=True).stdout
            self.assertIn("Package: tarvomex", fields)
            self.assertIn("Section: games", fields)
            self.assertRegex(fields, r"Depends: libc6 \(>= [0-9.]+\)")
            if shutil.which("lintian") is None:
                self.skipTest("lintian is not installed")
            self.assertEqual(lintian_complaints(package), [])

    def test_debian_package_installs_on_the_oldest_supported_systems(self):
        """No C library symbol newer than the oldest supported system's, and a
        dependency that says so."""
        if EMULATOR or shutil.which("dpkg-deb") is None:
            self.skipTest("the Debian package is made here with dpkg-deb")
        package, root = unpacked_debian_package()
        needed = glibc_versions_needed(os.path.join(root, "usr", "games", "tarvomex"))
        self.assertTrue(needed)
        self.assertLessEqual(max(needed), OLDEST_GLIBC, sorted(needed))
        depends = subprocess.run(["dpkg-deb", "--field", package, "Depends"], capture_output=True,
                                 check=True, text=True).stdout
        libc = re.search(r"\blibc6 \(>= ([0-9.]+)\)", depends)
        self.assertIsNotNone(libc, depends)
        self.assertLessEqual(version(libc.group(1)), OLDEST_GLIBC, depends)

    def test_debian_package_program_is_hardened(self):
        if not HARDENED:
            self.skipTest("this build is not a hardened release build")
        if EMULATOR or shutil.which("dpkg-deb") is None:
            self.skipTest("the Debian package is made here with dpkg-deb")
        _, root = unpacked_debian_package()
        self.assertEqual(hardening_complaints(os.path.join(root, "usr", "games", "tarvomex")), [])
        if PROCESSOR == "x86_64":
            self.assertEqual(first_instruction(os.path.join(BUILD, "tarvomex"), "main"), "endbr64")

    def test_debian_package_shows_the_russian_manual_page_under_a_russian_locale(self):
        if EMULATOR:
            self.skipTest("the Debian package is made for the build machine's architecture only")
        if shutil.which("dpkg-deb") is None:
            self.skipTest("needs dpkg-deb")
        _, root = unpacked_debian_package()
        for language, heading in (("ru_RU.UTF-8", "КОД ВЫХОДА"), ("C.UTF-8", "EXIT STATUS")):
            shown = shown_manual_page(["tarvomex"], {
                "LANG": language, "LOCPATH": locale_folder([language]),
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
                assert_release_entries(self, tar_entries(archive))
                archive.extractall(output, **EXTRACT_AS_TAR)
            with open(os.path.join(output, folder, "README.md"), encoding="utf-8") as readme:
                assert_players_readme(self, readme.read(), "linux")
            for page, heading in (("tarvomex.6", "EXIT STATUS"), ("tarvomex.ru.6", "КОД ВЫХОДА")):
                self.assertIn(heading, shown_manual_page(
                    ["-l", os.path.join(output, folder, page)],
                    {"LANG": "C.UTF-8", "LOCPATH": locale_folder(["C.UTF-8"])}), page)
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
                text = readme.decode("utf-8-sig").replace("\r\n", "\n")
                assert_players_readme(self, text, "windows")
                # Plain text for Notepad: headings underlined to their length,
                # none of Markdown's marks.
                self.assertIn("\nКак запустить\n-------------\n", text)
                self.assertTrue(text.startswith("tarvomex 1.0\n============\n"))
                for mark in ("**", "`", "\n#"):
                    self.assertNotIn(mark, text)
                self.assertEqual(archive.read(folder + "tarvomex.exe")[:2], b"MZ")
                assert_release_entries(self, [(entry.filename, entry.is_dir(),
                                               entry.external_attr >> 16 & 0o7777, 0, 0)
                                              for entry in archive.infolist()])
                # No extra field, in the central directory or before the data:
                # Unix zips record the builder's uid and gid in one (0x7875).
                with open(package, "rb") as raw:
                    for entry in archive.infolist():
                        raw.seek(entry.header_offset + 28)
                        local_extra = int.from_bytes(raw.read(2), "little")
                        self.assertEqual((entry.extra, local_extra), (b"", 0), entry.filename)


class SourceDate(unittest.TestCase):
    """Where the release's date comes from (cmake/source_date.cmake), in a
    scratch project laid out like the source tree: SOURCE_DATE_EPOCH, else
    the last commit in a checkout, else the commit time that git archive
    writes into an export, else the newest changelog entry."""

    COMMIT_TIME_TEMPLATE = "$Format:%ct$\n"

    def setUp(self):
        if WINDOWS or EMULATOR:
            self.skipTest("the native build checks the source date")

    def configure(self, tree, environment=None):
        """The date the scratch project in `tree` is given, or the configure
        error when it fails."""
        with open(os.path.join(tree, "CMakeLists.txt"), "w") as lists:
            lists.write("cmake_minimum_required(VERSION 3.25)\nproject(scratch NONE)\n"
                        "include(%s)\nmessage(STATUS \"date=${TARVOMEX_SOURCE_DATE_EPOCH}\")\n"
                        % os.path.join(SOURCE, "cmake", "source_date.cmake"))
        inherited = {name: value for name, value in os.environ.items()
                     if name != "SOURCE_DATE_EPOCH"}
        configured = subprocess.run(["cmake", "-S", tree, "-B", os.path.join(tree, "build")],
                                    capture_output=True, text=True,
                                    env=dict(inherited, **(environment or {})))
        for line in configured.stdout.splitlines():
            if line.startswith("-- date="):
                return line[len("-- date="):]
        return configured.stderr

    def scratch_tree(self, changelog_date, commit_time=COMMIT_TIME_TEMPLATE):
        tree = tempfile.mkdtemp(prefix="tarvomex-source-date-")
        self.addCleanup(shutil.rmtree, tree)
        for folder in ("cmake", "packaging"):
            os.mkdir(os.path.join(tree, folder))
        with open(os.path.join(tree, "packaging", "changelog"), "w") as changelog:
            changelog.write("tarvomex (1.0) unstable; urgency=medium\n\n  * A release.\n\n"
                            " -- The tarvomex developers <developers@tarvomex.org>  %s\n\n"
                            "tarvomex (0.9) unstable; urgency=medium\n\n  * An older one.\n\n"
                            " -- The tarvomex developers <developers@tarvomex.org>  "
                            "Mon, 01 Jan 2024 00:00:00 +0000\n" % changelog_date)
        with open(os.path.join(tree, "cmake", "commit_time.txt"), "w") as template:
            template.write(commit_time)
        return tree

    def test_without_history_the_newest_changelog_entry_dates_the_release(self):
        for signed in ("Tue, 22 Dec 2026 12:00:00 +0000", "Thu, 29 Feb 2024 23:59:59 +0300",
                       "Wed, 1 Mar 2000 00:00:00 -0530", "Fri, 31 Dec 1999 23:59:59 +1400",
                       "Thu, 01 Jan 1970 00:00:00 +0000"):
            with self.subTest(signed=signed):
                wanted = int(email.utils.parsedate_to_datetime(signed).timestamp())
                self.assertEqual(self.configure(self.scratch_tree(signed)), str(wanted))

    def test_a_date_that_does_not_exist_stops_the_configuration(self):
        for signed, complaint in (("Sat, 31 Feb 2026 12:00:00 +0000", "no such time"),
                                  ("Tue, 22 Dez 2026 12:00:00 +0000", "no month"),
                                  ("22/12/2026 12:00", "cannot read the date")):
            with self.subTest(signed=signed):
                self.assertIn(complaint, self.configure(self.scratch_tree(signed)))

    def test_an_export_carries_the_commit_time_and_the_caller_overrides_all(self):
        exported = self.scratch_tree("Tue, 22 Dec 2026 12:00:00 +0000", "1798097182\n")
        self.assertEqual(self.configure(exported), "1798097182")
        self.assertEqual(self.configure(exported, {"SOURCE_DATE_EPOCH": "1234567890"}),
                         "1234567890")

    def test_a_checkout_is_dated_by_its_last_commit(self):
        if shutil.which("git") is None:
            self.skipTest("needs git")
        tree = self.scratch_tree("Tue, 22 Dec 2026 12:00:00 +0000")
        moment = {"GIT_AUTHOR_DATE": "@1700000000 +0000", "GIT_COMMITTER_DATE": "@1750000000 +0000",
                  "GIT_AUTHOR_NAME": "A", "GIT_AUTHOR_EMAIL": "a@example.org",
                  "GIT_COMMITTER_NAME": "C", "GIT_COMMITTER_EMAIL": "c@example.org"}
        for command in (["init", "--quiet"], ["add", "packaging", "cmake"],
                        ["commit", "--quiet", "-m", "A commit"]):
            subprocess.run(["git", "-C", tree] + command, check=True,
                           env=dict(os.environ, **moment))
        self.assertEqual(self.configure(tree), "1750000000")

    def test_git_archive_writes_the_commit_time_into_the_export(self):
        if not os.path.exists(os.path.join(SOURCE, ".git")) or shutil.which("git") is None:
            self.skipTest("the source is not a git checkout")
        committed = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                                   capture_output=True, text=True, check=True).stdout
        exported = subprocess.run(["git", "-C", SOURCE, "archive", "HEAD",
                                   "cmake/commit_time.txt"], capture_output=True, check=True)
        with tarfile.open(fileobj=io.BytesIO(exported.stdout)) as archive:
            text = archive.extractfile("cmake/commit_time.txt").read().decode()
        self.assertEqual(text, committed)


def main():
    global BUILD, SOURCE, WINDOWS, HARDENED, BINDIR, PROCESSOR, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--windows", action="store_true", help="the Windows build's zip")
    parser.add_argument("--processor", default="x86_64", help="the Linux build's processor")
    parser.add_argument("--emulator", default="", help="runs a program of another processor")
    parser.add_argument("--hardened", action="store_true", help="a hardened release build")
    parser.add_argument("--bindir", default="bin", help="the install tree's program folder")
    args, rest = parser.parse_known_args()
    BUILD, SOURCE, WINDOWS = (os.path.abspath(args.build_dir), os.path.abspath(args.source_dir),
                              args.windows)
    PROCESSOR, EMULATOR, HARDENED = args.processor, shlex.split(args.emulator), args.hardened
    BINDIR = args.bindir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
