#!/usr/bin/env python3
"""Builds the published source archive as a distribution builds it, with the
minimal packaging/debian/: as a user other than root (tarvomex-builder, which
the test command's install step makes, when this runs as root; else this
user), in a bare environment, with no network (a network namespace of its
own), `dpkg-buildpackage -us -uc -rfakeroot`, whose
dh_auto_test runs the test suite; then lintian --pedantic on the result,
blhc on the build log (with immediate binding, which Debian 12 does not ask
for by default) and hardening-check on the program. With --reprotest,
Debian's reprotest then builds the same tree twice, varying what can vary
here, and compares the packages.

    distribution_build.py [--source-dir .] [--reprotest] [--keep]
"""

import argparse
import glob
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

import packaging_test
import reproducible_release

TOOLS = ["dpkg-buildpackage", "dh", "fakeroot", "lintian", "blhc", "hardening-check", "unshare"]
# reprotest varies all it can but the user and group and the host and
# domain names: each needs root, and the builds run as a user.
FIXED = ["user_group", "domain_host"]


def variations():
    """What reprotest leaves as it is here, and the reasons: beside FIXED,
    the file order without disorderfs and FUSE, the time without faketime."""
    fixed, reasons = list(FIXED), []
    if shutil.which("disorderfs") is None or not os.path.exists("/dev/fuse"):
        fixed.append("fileordering")
        reasons.append("the file order needs disorderfs and /dev/fuse")
    if shutil.which("faketime") is None:
        fixed.append("time")
        reasons.append("the time needs faketime")
    return "+all," + ",".join("-" + name for name in fixed), reasons


def unprivileged(command, user, home):
    """`command` with no network, as `user` (this user when None), in the
    bare environment a distribution's builder gives: no SHELL, TERM or
    locale of the caller's. It keeps the caller's temporary folder, where
    the tools leave what the caller then removes."""
    name = pwd.getpwuid(os.getuid()).pw_name if user is None else user.pw_name
    clean = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home, "USER=" + name,
             "LOGNAME=" + name, "TMPDIR=" + tempfile.gettempdir()]
    if user is None:
        return ["unshare", "--map-current-user", "--net"] + clean + command
    return ["unshare", "--net", "setpriv", "--reuid=%d" % user.pw_uid,
            "--regid=%d" % user.pw_gid, "--clear-groups"] + clean + command


def output_of_failed_tests(lines):
    """The lines that ctest --verbose printed for each test it names as
    failed: run in parallel, each test's lines carry its number."""
    failed = [match.group(1) for match in map(re.compile(r"\t(\d+) - ").match, lines) if match]
    return [line for line in lines if line.split(":", 1)[0] in failed]


def run_logged(command, cwd, log_path):
    """Runs `command`, its output into `log_path`; stops with what the failed
    tests printed and the log's tail when it fails."""
    started = time.monotonic()
    with open(log_path, "w") as log:
        done = subprocess.run(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        with open(log_path, errors="replace") as log:
            lines = log.readlines()
        sys.exit("FAIL: %s ended with %d:\n%s" % (" ".join(command), done.returncode,
                                                  "".join(output_of_failed_tests(lines)
                                                          + ["...\n"] + lines[-40:])))
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--reprotest", action="store_true", help="also run reprotest")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    source = os.path.abspath(args.source_dir)
    missing = [tool for tool in TOOLS + (["reprotest"] if args.reprotest else [])
               if shutil.which(tool) is None]
    if missing:
        sys.exit("FAIL: the distribution build needs %s" % ", ".join(missing))

    work = tempfile.mkdtemp(prefix="tarvomex-distribution-")
    os.chmod(work, 0o755)
    try:
        # The archive that the release set publishes, made from a clone that
        # carries what is not yet committed.
        checkout = os.path.join(work, "checkout")
        reproducible_release.clone(source, checkout, 0o022)
        archive = reproducible_release.make_source_archive(checkout, work)
        builds = os.path.join(work, "builds")
        os.mkdir(builds)
        os.rename(archive, os.path.join(builds, "tarvomex_1.0.orig.tar.gz"))
        subprocess.run(["tar", "xzf", "tarvomex_1.0.orig.tar.gz"], cwd=builds, check=True)
        tree = os.path.join(builds, "tarvomex-1.0")
        shutil.copytree(os.path.join(tree, "packaging", "debian"), os.path.join(tree, "debian"))
        shutil.rmtree(checkout)

        user, reason = reproducible_release.another_user()
        if reason:
            print("-- the build is this user's: %s" % reason)
        home = os.path.join(work, "home")
        os.mkdir(home)
        if user:
            reproducible_release.give_to(user, work)

        log = os.path.join(work, "build.log")
        jobs = "-j%d" % min(len(os.sched_getaffinity(0)), 6)
        seconds = run_logged(unprivileged(["dpkg-buildpackage", "-us", "-uc", "-rfakeroot", jobs],
                                          user, home), tree, log)
        print("-- dpkg-buildpackage, with the test suite, took %.0f s" % seconds)
        with open(log, errors="replace") as text:
            if "100% tests passed" not in text.read():
                sys.exit("FAIL: dh_auto_test did not run the whole suite (see %s)" % log)

        changes, = glob.glob(os.path.join(builds, "tarvomex_1.0-1_*.changes"))
        complaints = packaging_test.lintian_complaints(changes)
        if complaints:
            sys.exit("FAIL: lintian --pedantic:\n" + "\n".join(complaints))
        flags = subprocess.run(["blhc", "--bindnow", log], capture_output=True, text=True)
        if flags.returncode != 0:
            sys.exit("FAIL: blhc on the build log:\n" + flags.stdout + flags.stderr)
        package, = glob.glob(os.path.join(builds, "tarvomex_1.0-1_*.deb"))
        unpacked = os.path.join(work, "unpacked")
        subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True)
        found = packaging_test.hardening_complaints(os.path.join(unpacked, "usr", "games",
                                                                 "tarvomex"))
        if found:
            sys.exit("FAIL: hardening-check: %s" % found)
        print("-- lintian --pedantic, blhc and hardening-check find nothing")

        if args.reprotest:
            # The suite ran above: the two builds leave it out.
            varied, reasons = variations()
            for reason in reasons:
                print("-- reprotest cannot vary it here: %s" % reason)
            build = "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b --no-sign -rfakeroot " + jobs
            command = ["reprotest", "--verbosity=1", "--vary=" + varied, "--min-cpus=2",
                       "--store-dir", os.path.join(work, "reprotest"), "-c", build, ".", "../*.deb"]
            seconds = run_logged(unprivileged(command, user, home), tree,
                                 os.path.join(work, "reprotest.log"))
            print("-- reprotest (%s) found the packages identical in %.0f s" % (varied, seconds))
    except BaseException:
        args.keep = True
        print("-- kept %s" % work)
        raise
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
