"""What the end-to-end tests share: the options that name the program under
test, and a Wine prefix of the run's own for a Windows build."""

import argparse
import contextlib
import os
import subprocess
import tempfile


def parse_arguments():
    """The program's absolute path, whether it runs under Wine, and the
    arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true", help="run a Windows build under Wine")
    args, rest = parser.parse_known_args()
    return os.path.abspath(args.program), args.wine, rest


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
