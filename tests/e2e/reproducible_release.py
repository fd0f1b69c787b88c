#!/usr/bin/env python3
"""Builds every release file twice, from two clones of the source in two
folders of different names, one after the other, and compares them byte for
byte, naming the first file that differs and where. Uncommitted changes and
new files that git does not ignore are carried into both clones.

    reproducible_release.py [--source-dir .] [--keep]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Each release: the tools it needs, the commands that make it, and its files
# relative to the clone.
RELEASES = [
    ("Linux packages", ["dpkg-deb"],
     [["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"],
      ["cpack", "--preset", "release"]],
     ["build-release/tarvomex_1.0_amd64.deb", "build-release/tarvomex-1.0-linux-x86_64.tar.gz",
      "build-release/SHA256SUMS"]),
    ("64-bit ARM tarball", ["aarch64-linux-gnu-g++"],
     [["cmake", "--preset", "release-aarch64"], ["cmake", "--build", "--preset", "release-aarch64"],
      ["cpack", "--preset", "release-aarch64"]],
     ["build-release-aarch64/tarvomex-1.0-linux-aarch64.tar.gz",
      "build-release-aarch64/SHA256SUMS"]),
    ("Windows zip", ["i686-w64-mingw32-g++"],
     [["cmake", "--preset", "windows"], ["cmake", "--build", "--preset", "windows",
                                         "--target", "package"]],
     ["build-windows/tarvomex-1.0-windows-x86.zip", "build-windows/SHA256SUMS"]),
    ("web page", ["emcc", "npm"],
     [["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"]],
     ["build-web/site/index.html", "build-web/site/SHA256SUMS"]),
]


def clone(source, folder):
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", source, folder], check=True)
    changes = subprocess.run(["git", "-C", source, "diff", "HEAD", "--binary"],
                             capture_output=True, check=True).stdout
    if changes:
        subprocess.run(["git", "-C", folder, "apply", "--whitespace=nowarn"], input=changes,
                       check=True)
    untracked = subprocess.run(["git", "-C", source, "ls-files", "--others", "--exclude-standard",
                                "-z"], capture_output=True, check=True).stdout
    for name in filter(None, untracked.decode().split("\0")):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(folder, name))


def build(folder, releases):
    for name, _, commands, _ in releases:
        print("-- building the %s in %s" % (name, folder), flush=True)
        for command in commands:
            subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)


def first_difference(first, second):
    """None when the files are equal, else a description of where they part."""
    with open(first, "rb") as one, open(second, "rb") as other:
        a, b = one.read(), other.read()
    if a == b:
        return None
    at = next((index for index, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "differs at byte %d (sizes %d and %d)" % (at, len(a), len(b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--keep", action="store_true", help="keep the two clones")
    args = parser.parse_args()
    source = os.path.abspath(args.source_dir)

    releases = []
    for release in RELEASES:
        missing = [tool for tool in release[1] if shutil.which(tool) is None]
        if missing:
            print("-- skipping the %s: %s not installed" % (release[0], ", ".join(missing)))
        else:
            releases.append(release)
    if not releases:
        sys.exit("no release can be built here")

    work = tempfile.mkdtemp(prefix="tarvomex-reproducible-")
    folders = [os.path.join(work, "first"), os.path.join(work, "second-clone-elsewhere")]
    started = time.monotonic()
    try:
        for folder in folders:
            clone(source, folder)
            build(folder, releases)
        compared = 0
        for _, _, _, files in releases:
            for name in files:
                paths = [os.path.join(folder, name) for folder in folders]
                for path in paths:
                    if not os.path.isfile(path):
                        sys.exit("FAIL: %s was not made" % path)
                difference = first_difference(*paths)
                if difference:
                    sys.exit("FAIL: %s %s between the two builds (kept in %s)"
                             % (name, difference, work))
                compared += 1
        print("-- %d release files identical in both builds (%.0f s)"
              % (compared, time.monotonic() - started))
    except BaseException:
        args.keep = True
        raise
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
