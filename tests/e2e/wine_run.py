#!/usr/bin/env python3
"""Runs a Windows program under Wine in a fresh prefix of its own and exits
with its status.

    wine_run.py PROGRAM [ARGUMENT ...]
"""

import subprocess
import sys

from built_program import wine_prefix


def main():
    with wine_prefix():
        return subprocess.run(["wine"] + sys.argv[1:], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
