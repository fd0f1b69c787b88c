"""What the end-to-end tests share: the options that name the program under
test, a Wine prefix of the run's own for a Windows build, the locales a case
lets its program see, a pseudo-terminal reader, and the entry that runs a
test module's cases."""

import argparse
import contextlib
import functools
import os
import re
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest


def parse_arguments():
    """The program's absolute path, whether it runs under Wine, the emulator
    command that runs a program of another processor (a list, empty for a
    native program), and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true", help="run a Windows build under Wine")
    parser.add_argument("--emulator", default="", help="run the program under this command")
    args, rest = parser.parse_known_args()
    return os.path.abspath(args.program), args.wine, shlex.split(args.emulator), rest


PT_DYNAMIC, PT_INTERP = 2, 3


def program_header_types(path):
    """The p_type of every program header of a 64-bit little-endian ELF file."""
    with open(path, "rb") as elf:
        header = elf.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            raise AssertionError("%s is not a 64-bit ELF file" % path)
        offset, = struct.unpack_from("<Q", header, 32)
        size, count = struct.unpack_from("<HH", header, 54)
        elf.seek(offset)
        table = elf.read(size * count)
    return [struct.unpack_from("<I", table, index * size)[0] for index in range(count)]


@contextlib.contextmanager
def wine_prefix():
    """A fresh Wine prefix in WINEPREFIX, made before the first test is
    timed, and its server stopped at the end. Its menu builder would add
    menus and file types under HOME: for this and every Wine it starts, HOME
    is a folder beside the prefix, removed with it, and the menu builder is
    off. Debian's Wine 10 aborts at start whenever TMPDIR is set, so no Wine
    gets one; its server then makes its socket folder in /tmp and writes
    that folder's name to the prefix's `wineserver` file, and the folder is
    removed once the server has ended."""
    with tempfile.TemporaryDirectory(prefix="tarvomex-wine-") as folder:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.environ.pop(variable, None)
        temporary = os.environ.pop("TMPDIR", None)
        os.environ.update(WINEPREFIX=os.path.join(folder, "prefix"), WINEDEBUG="-all", HOME=home,
                          WINEDLLOVERRIDES="winemenubuilder.exe=d")
        try:
            subprocess.run(["wineboot", "--init"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True, timeout=300)
            yield
        finally:
            subprocess.run(["wineserver", "--kill"], check=False)
            subprocess.run(["wineserver", "--wait"], check=False, timeout=60)
            _remove_wine_server_folder(os.environ["WINEPREFIX"])
            if temporary is not None:
                os.environ["TMPDIR"] = temporary


def _remove_wine_server_folder(prefix):
    try:
        with open(os.path.join(prefix, "wineserver"), encoding="ascii") as named:
            name = named.read().strip()
    except FileNotFoundError:
        return
    if re.fullmatch(r"wine-\w+", name):
        shutil.rmtree(os.path.join("/tmp", name), ignore_errors=True)


def tmux_command(socket):
    """The start of a command to a tmux server of the test's own at
    `socket`, reading no configuration, in UTF-8. tmux runs without a
    library that a rebuilder preloads (libfaketime), under which Debian 13's
    tmux hangs as it starts."""
    return ["env", "-u", "LD_PRELOAD", "tmux", "-u", "-f", "/dev/null", "-S", socket]


LOCALE_VARIABLES = ("LANG", "LC_CTYPE", "LC_ALL", "LOCPATH")
# What names the terminal and where its description is: whoever runs the
# tests has their own, which would decide whether the program edits lines.
TERMINAL_VARIABLES = ("TERM", "TERMINFO", "TERMINFO_DIRS")

# The definition and character map of a locale whose name has no dot, as
# glibc's list of supported locales pairs them; any other name is its
# definition, a dot and its character map.
BARE_LOCALES = {"ru_RU": ("ru_RU", "ISO-8859-5"), "uk_UA": ("uk_UA", "KOI8-U"),
                "be_BY": ("be_BY", "CP1251")}


@functools.lru_cache(maxsize=None)
def _locale_store():
    """The run's own folder of generated locales, removed at exit."""
    return tempfile.TemporaryDirectory(prefix="tarvomex-locales-")


def _generate(names):
    """Generates each of `names` that the store lacks, side by side, with
    localedef from the system's definitions into the store (never into the
    system's archive); skips the case where that cannot be done."""
    store = _locale_store().name
    os.makedirs(os.path.join(store, "all"), exist_ok=True)
    missing = [name for name in names if not os.path.isdir(os.path.join(store, "all", name))]
    if missing and shutil.which("localedef") is None:
        raise unittest.SkipTest("needs localedef (package locales) to make the case's locales")
    runs = []
    for name in missing:
        definition, charmap = BARE_LOCALES.get(name) or name.split(".", 1)
        runs.append((name, subprocess.Popen(
            ["localedef", "-c", "-i", definition, "-f", charmap,
             os.path.join(store, "all", name)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)))
    for name, run in runs:
        output = run.communicate()[0]
        if not os.path.isfile(os.path.join(store, "all", name, "LC_CTYPE")):
            raise unittest.SkipTest("localedef cannot make %s (package locales): %s"
                                    % (name, output.decode(errors="replace")))


def locale_folder(names=()):
    """A folder holding exactly the locales `names`, for LOCPATH."""
    names = tuple(sorted(set(names)))
    _generate(names)
    folder = os.path.join(_locale_store().name, "+".join(names) or "none")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for name in names:
            os.symlink(os.path.join("..", "all", name), os.path.join(folder, name))
    return folder


def environment_with(variables, locales=()):
    """The environment with the locale variables replaced by `variables`, and
    LOCPATH naming a folder of exactly the locales `locales`; no terminal is
    named unless `variables` names one."""
    env = {k: v for k, v in os.environ.items()
           if k not in LOCALE_VARIABLES + TERMINAL_VARIABLES}
    env["LOCPATH"] = locale_folder(locales)
    env.update(variables)
    return env


# glibc reads LOCPATH first but then its own folder too: a mount namespace of
# the program's own, with an empty file system over that folder, hides it.
HIDE_SYSTEM_LOCALES = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                       'mount -t tmpfs -o size=16k,mode=0755 no-locales /usr/lib/locale'
                       ' && exec "$@"', "sh"]


@functools.lru_cache(maxsize=None)
def _namespaces_work():
    return subprocess.run(HIDE_SYSTEM_LOCALES + ["true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def without_system_locales(argv):
    """`argv` run where the system's own locales are out of sight, so that the
    program knows only those of its LOCPATH; skips the case where no user and
    mount namespace can be made."""
    if not _namespaces_work():
        raise unittest.SkipTest("cannot hide the system's locales: unshare makes no user and"
                                " mount namespace here")
    return HIDE_SYSTEM_LOCALES + list(argv)


def read_terminal(master, ending, seconds=60):
    """What a pseudo-terminal's program writes until it ends with `ending`;
    fails the test when that does not come in time."""
    received = b""
    deadline = time.monotonic() + seconds
    while not received.endswith(ending):
        ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("waited for %r after %r" % (ending, received))
        try:
            received += os.read(master, 4096)
        except OSError:
            raise AssertionError("terminal closed after %r" % received) from None
    return received


def main(tests):
    """Runs the cases of the module `tests` on the program the options name,
    setting its PROGRAM, WINE and EMULATOR; a Windows build runs in a Wine
    prefix of its own (where Wine is missing, its cases skip themselves)."""
    tests.PROGRAM, tests.WINE, tests.EMULATOR, rest = parse_arguments()
    argv = [sys.argv[0]] + rest
    if not tests.WINE or shutil.which("wineboot") is None:
        unittest.main(module=tests, argv=argv, verbosity=2)
    with wine_prefix():
        outcome = unittest.main(module=tests, argv=argv, verbosity=2, exit=False)
    sys.exit(0 if outcome.result.wasSuccessful() else 1)
