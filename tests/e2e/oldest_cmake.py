#!/usr/bin/env python3
"""Builds a distribution's configuration of the tree with the oldest CMake
that Debian's registry serves (Debian 11's), fetched by apt with a state of
its own and unpacked, with the libraries it needs that newer systems lack,
into a temporary folder; then runs the tests of the program with its ctest.
What CMakeLists.txt and Build-Depends declare as the minimum must build.

    oldest_cmake.py [--source-dir .]
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

from distribution_build import debian_mirror

SUITE = "bullseye"
PACKAGES = ["cmake", "cmake-data", "libjsoncpp24", "librhash0"]
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def declared_minimums(source):
    """The CMake version that CMakeLists.txt requires at least, and the one
    that Build-Depends names."""
    with open(os.path.join(source, "CMakeLists.txt")) as lists:
        required = re.search(r"cmake_minimum_required\(VERSION (\d+(?:\.\d+)*)",
                             lists.read()).group(1)
    with open(os.path.join(source, "packaging", "debian", "control")) as control:
        named = re.search(r"^\s*cmake \(>= ([0-9.]+)\)", control.read(), re.M)
    return required, named and named.group(1)


def fetch(folder):
    """The packages of PACKAGES from SUITE, unpacked into folder/root; its path."""
    state = os.path.join(folder, "apt")
    for part in ("lists/partial", "archives/partial"):
        os.makedirs(os.path.join(state, part))
    sources = os.path.join(state, "sources.list")
    with open(sources, "w") as text:
        text.write("deb [signed-by=%s] %s %s main\n" % (KEYRING, debian_mirror(), SUITE))
    status = os.path.join(state, "status")
    open(status, "w").close()
    apt = ["-o", "Dir::Etc::SourceList=" + sources, "-o", "Dir::Etc::SourceParts=/dev/null",
           "-o", "Dir::State::Lists=" + os.path.join(state, "lists"),
           "-o", "Dir::State::status=" + status, "-o", "Dir::Cache=" + state,
           "-o", "Dir::Cache::archives=" + os.path.join(state, "archives"),
           "-o", "Debug::NoLocking=1", "-o", "Acquire::Check-Valid-Until=false"]
    if os.geteuid() == 0:
        # apt's own user could not write into this folder.
        apt += ["-o", "APT::Sandbox::User=root"]
    subprocess.run(["apt-get", "-qq"] + apt + ["update"], check=True, stdin=subprocess.DEVNULL)
    downloads = os.path.join(folder, "debs")
    os.mkdir(downloads)
    subprocess.run(["apt-get", "-qq"] + apt + ["download"] + PACKAGES, cwd=downloads, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    root = os.path.join(folder, "root")
    for package in sorted(glob.glob(os.path.join(downloads, "*.deb"))):
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
    return root


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = parser.parse_args()
    source = os.path.abspath(args.source_dir)
    required, named = declared_minimums(source)
    if named != required:
        sys.exit("FAIL: CMakeLists.txt requires CMake %s, Build-Depends names %s"
                 % (required, named))

    with tempfile.TemporaryDirectory(prefix="tarvomex-oldest-cmake-") as folder:
        root = fetch(folder)
        libraries, = glob.glob(os.path.join(root, "usr", "lib", "*-linux-gnu*"))
        env = dict(os.environ, LD_LIBRARY_PATH=libraries)
        cmake = os.path.join(root, "usr", "bin", "cmake")
        version = subprocess.run([cmake, "--version"], env=env, capture_output=True, text=True,
                                 check=True).stdout.split()[2]
        print("-- CMake %s of Debian's %s (the declared minimum is %s)" % (version, SUITE, required))
        build = os.path.join(folder, "build")
        # What packaging/debian/rules gives dh_auto_configure.
        subprocess.run([cmake, "-S", source, "-B", build, "-DCMAKE_INSTALL_BINDIR=games",
                        "-DTARVOMEX_PORTABLE=OFF", "-DTARVOMEX_STATIC_CXX_RUNTIME=OFF",
                        "-DPython3_EXECUTABLE=" + sys.executable], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        jobs = str(min(len(os.sched_getaffinity(0)), 6))
        subprocess.run([cmake, "--build", build, "--parallel", jobs], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        tested = subprocess.run([os.path.join(root, "usr", "bin", "ctest"), "--label-exclude",
                                 "release", "-j", jobs], cwd=build, env=env, capture_output=True,
                                text=True)
        if tested.returncode != 0 or "100% tests passed" not in tested.stdout:
            sys.exit("FAIL: the tests with CMake %s:\n%s" % (version, tested.stdout[-3000:]))
        print("-- CMake %s configured and built it, and its ctest passed every test" % version)


if __name__ == "__main__":
    main()
