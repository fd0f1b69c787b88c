"""What the end-to-end tests share: the options that name the program under
test, a Wine prefix of the run's own for a Windows build, the locale
environment, a pseudo-terminal reader, and the entry that runs a test
module's cases."""

import argparse
import contextlib
import os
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
    timed, and its server stopped at the end."""
    with tempfile.TemporaryDirectory(prefix="tarvomex-wine-") as prefix:
        os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
        subprocess.run(["wineboot", "--init"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
        try:
            yield
        finally:
            subprocess.run(["wineserver", "--kill"], check=False)


def environment_with(variables):
    """The environment with the locale variables replaced by `variables`."""
    env = {k: v for k, v in os.environ.items() if k not in ("LANG", "LC_CTYPE", "LC_ALL")}
    env.update(variables)
    return env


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
