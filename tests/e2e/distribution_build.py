#!/usr/bin/env python3
"""Builds the published source archive as a distribution builds it, with the
minimal packaging/debian/: as a user other than root (tarvomex-builder, which
the test command's install step makes, when this runs as root; else this
user), in a bare environment, with no network (a network namespace of its
own), `dpkg-buildpackage -us -uc -rfakeroot`, whose dh_auto_test runs the
tests of the program; then checks that no compiler line warns or lacks a
hardening flag, lintian --pedantic on the result, blhc on the build log (with
immediate binding, which Debian 12 does not ask for by default) and
hardening-check on the program. With --reprotest, Debian's reprotest then
builds the same tree twice with the tests, varying what can vary here, and
compares the packages. With --suite, all but reprotest runs in a fresh root
of that Debian suite instead, and then the autopkgtest against the
installed package.

    distribution_build.py [--source-dir .] [--reprotest | --suite SUITE] [--keep]
"""

import argparse
import glob
import os
import pwd
import re
import shlex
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


def unprivileged(command, user, home, folder, temporary=None):
    """`command` in `folder` with no network, as `user` (a (name, uid, gid)
    triple; this user when None), in the bare environment a distribution's
    builder gives: no SHELL, TERM or locale of the caller's. Its temporary
    folder is `temporary`, by default the caller's, where the tools leave
    what the caller then removes."""
    name = pwd.getpwuid(os.getuid()).pw_name if user is None else user[0]
    clean = ["env", "-i", "-C", folder, "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home,
             "USER=" + name, "LOGNAME=" + name, "TMPDIR=" + (temporary or tempfile.gettempdir())]
    if user is None:
        return ["unshare", "--map-current-user", "--net"] + clean + command
    return ["unshare", "--net", "setpriv", "--reuid=%d" % user[1], "--regid=%d" % user[2],
            "--clear-groups"] + clean + command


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


def prepare_tree(source, work):
    """The archive that the release set publishes, made from a clone that
    carries what is not yet committed, as tarvomex_1.0.orig.tar.gz in
    work/builds beside its unpacked tree with packaging/debian/ as debian/;
    the tree's path."""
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
    return tree


# Hardening flags that every compiler line must carry beside those blhc
# checks, which Debian 12's blhc does not know.
COMPILER_FLAGS = {"x86_64": ["-fstack-clash-protection", "-fcf-protection"],
                  "aarch64": ["-fstack-clash-protection"]}


def compiler_lines_lacking(log, flags):
    """The compiler lines of a build log that lack one of `flags`, or the
    complaint that the log has none."""
    compiles = [line for line in log.splitlines()
                if re.match(r"\S*\b[gc]\+\+ ", line) and " -c " in line]
    if not compiles:
        return ["no compiler line in the build log"]
    return [line for line in compiles if not set(flags) <= set(line.split())]


# Suites whose lintian may call redundant what a release's lintian asks for
# (Priority and Rules-Requires-Root, which Debian 12's lintian and dpkg still
# want declared): there its pedantic tags are shown, not failed.
MOVING_SUITES = {"unstable", "sid", "experimental"}


def build_and_check(tree, user, home, inside=(), outside="", pedantic_fails=True):
    """dpkg-buildpackage with the test suite in `tree`, then lintian, blhc
    and hardening-check on what it made. `inside` runs a command in another
    system's root, which is the folder `outside` here (paths given to
    `inside` are the root's own)."""
    builds = os.path.dirname(tree)
    log = os.path.join(builds, "build.log")
    jobs = "-j%d" % min(len(os.sched_getaffinity(0)), 6)
    # Another system's root has its own /tmp, which goes with the root.
    command = list(inside) + unprivileged(["dpkg-buildpackage", "-us", "-uc", "-rfakeroot", jobs],
                                          user, home, tree, "/tmp" if inside else None)
    seconds = run_logged(command, None, outside + log)
    print("-- dpkg-buildpackage, with the test suite, took %.0f s" % seconds)
    with open(outside + log, errors="replace") as text:
        built = text.read()
    if "100% tests passed" not in built:
        sys.exit("FAIL: dh_auto_test did not run the whole suite (see %s)" % log)
    # The project's own packages are the project's test command's business.
    if re.search(r"^\s*\d+/\d+ Test +#\d+: packaging ", built, re.M):
        sys.exit("FAIL: dh_auto_test ran the packaging test of the project's own packages")
    # The distribution's flags and compiler, which may be newer than the
    # presets': the code must build without a warning there too.
    warnings = re.findall(r"^\S+:\d+:\d+: warning: .*$", built, re.M)
    if warnings:
        sys.exit("FAIL: the compiler warns:\n" + "\n".join(warnings))
    wanted = COMPILER_FLAGS.get(os.uname().machine, [])
    lacking = compiler_lines_lacking(built, wanted)
    if lacking:
        sys.exit("FAIL: compiled without %s:\n%s" % (" ".join(wanted), "\n".join(lacking)))

    started = time.monotonic()
    changes, = glob.glob(outside + os.path.join(builds, "tarvomex_1.0-1_*.changes"))
    complaints = packaging_test.lintian_complaints(changes[len(outside):], inside)
    if not pedantic_fails:
        for note in (line for line in complaints if line.startswith("P:")):
            print("-- lintian, pedantic: " + note)
        complaints = [line for line in complaints if not line.startswith("P:")]
    if complaints:
        sys.exit("FAIL: lintian --pedantic:\n" + "\n".join(complaints))
    flags = subprocess.run(list(inside) + ["blhc", "--bindnow", log], capture_output=True,
                           text=True)
    if flags.returncode != 0:
        sys.exit("FAIL: blhc on the build log:\n" + flags.stdout + flags.stderr)
    package, = glob.glob(outside + os.path.join(builds, "tarvomex_1.0-1_*.deb"))
    unpacked = os.path.join(builds, "unpacked")
    subprocess.run(["dpkg-deb", "-x", package, outside + unpacked], check=True)
    found = packaging_test.hardening_complaints(os.path.join(unpacked, "usr", "games", "tarvomex"),
                                                inside)
    if found:
        sys.exit("FAIL: hardening-check: %s" % found)
    print("-- lintian --pedantic, blhc and hardening-check find nothing more (%.0f s)"
          % (time.monotonic() - started))
    return package[len(outside):], jobs


def build_here(tree, work, reprotest):
    """The build on this machine, as `tarvomex-builder` when root; with
    `reprotest`, two more builds varied by reprotest and compared."""
    builder, reason = reproducible_release.another_user()
    if reason:
        print("-- the build is this user's: %s" % reason)
    user = builder and (builder.pw_name, builder.pw_uid, builder.pw_gid)
    home = os.path.join(work, "home")
    os.mkdir(home)
    if builder:
        reproducible_release.give_to(builder, work)
    _, jobs = build_and_check(tree, user, home)
    if reprotest:
        varied, reasons = variations()
        for reason in reasons:
            print("-- reprotest cannot vary it here: %s" % reason)
        # Both builds run the suite, under each variation.
        build = "dpkg-buildpackage -b --no-sign -rfakeroot " + jobs
        command = ["reprotest", "--verbosity=1", "--vary=" + varied, "--min-cpus=2",
                   "--store-dir", os.path.join(work, "reprotest"), "-c", build, ".", "../*.deb"]
        seconds = run_logged(unprivileged(command, user, home, tree), None,
                             os.path.join(work, "reprotest.log"))
        print("-- reprotest (%s), the suite on, found the packages identical in %.0f s"
              % (varied, seconds))


def debian_mirror():
    """The Debian mirror this machine's apt uses (the first in its sources
    that is not the security archive's), else Debian's own."""
    for sources in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(sources) as text:
            for uri in re.findall(r"^URIs:\s*(\S+)", text.read(), re.M):
                if "security" not in uri:
                    return uri
    for sources in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.exists(sources):
            with open(sources) as text:
                for uri in re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)", text.read(), re.M):
                    if "security" not in uri:
                        return uri
    return "http://deb.debian.org/debian"


# What the checks need in a root beside the buildd variant's build tools
# (useradd is passwd's, which Debian 13's mmdebstrap leaves out of it).
ROOT_TOOLS = ["autopkgtest", "blhc", "devscripts", "fakeroot", "lintian", "mount", "passwd"]


def build_in_root(suite, work):
    """The build in a fresh root of Debian's `suite`, made by mmdebstrap,
    which runs this script in it (`in_root`) and then removes it."""
    started = time.monotonic()
    hook = "%s -u %s --in-root \"$1\" --work %s --suite %s" % (
        shlex.quote(sys.executable), shlex.quote(os.path.abspath(__file__)), shlex.quote(work),
        shlex.quote(suite))
    done = subprocess.run(["mmdebstrap", "--quiet", "--variant=buildd",
                           "--include=" + ",".join(ROOT_TOOLS),
                           "--aptopt=Acquire::Check-Valid-Until \"false\"",
                           "--aptopt=APT::Install-Recommends \"false\"",
                           "--customize-hook=" + hook, suite, "/dev/null",
                           "deb %s %s main" % (debian_mirror(), suite)], stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("FAIL: the build in a %s root ended with %d" % (suite, done.returncode))
    print("-- the build in a fresh %s root, with its making, took %.0f s"
          % (suite, time.monotonic() - started))


BUILDER = reproducible_release.BUILDER

# Enters the root as the root of a mount namespace of its own, not by
# chroot: the kernel lets no chrooted process make a user namespace, and
# the tests make their own (to hide the system's locales). A /proc of its
# own too, as mmdebstrap's would not let a user namespace map its users.
# The caller's temporary folder is not in the root: the root's own is.
ENTER = ('mount --rbind "$1" "$1" && mount -t proc proc "$1/proc" && cd "$1"'
         ' && pivot_root . mnt && umount --lazy /mnt && export TMPDIR=/tmp && shift'
         ' && exec "$@"')


def entering(root):
    """The command prefix that runs a command in `root`."""
    return ["unshare", "--mount", "--fork", "sh", "-c", ENTER, "sh", root]


def in_root(root, work, suite):
    """In a fresh root of another system, with the network: the build
    dependencies and the builder; then, without it, the build and its checks
    as for this machine, and the autopkgtest against the installed package.
    Whatever it leaves in `work` stays only if it fails."""
    inside = entering(root)
    print("-- in %s" % subprocess.run(inside + ["sh", "-c", ". /etc/os-release && echo "
                                                "\"$PRETTY_NAME\""],
                                      capture_output=True, text=True, check=True).stdout.strip())
    shutil.copytree(os.path.join(work, "builds"), os.path.join(root, "build"), symlinks=True)
    tree = "/build/tarvomex-1.0"
    started = time.monotonic()
    subprocess.run(inside + ["env", "-C", tree, "apt-get", "build-dep", "-qq", "-y", "./"],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    print("-- the build dependencies took %.0f s" % (time.monotonic() - started))
    subprocess.run(inside + ["useradd", "--system", "--user-group", "--no-create-home",
                             "--home-dir", "/nonexistent", BUILDER], check=True)
    ids = subprocess.run(inside + ["id", "-u", BUILDER], capture_output=True, text=True,
                         check=True).stdout.split() + subprocess.run(
        inside + ["id", "-g", BUILDER], capture_output=True, text=True, check=True).stdout.split()
    os.makedirs(os.path.join(root, "build", "home"))
    for folder, folders, files in os.walk(os.path.join(root, "build")):
        for name in [folder] + [os.path.join(folder, entry) for entry in folders + files]:
            os.lchown(name, int(ids[0]), int(ids[1]))
    try:
        package, _ = build_and_check(tree, (BUILDER, int(ids[0]), int(ids[1])), "/build/home",
                                     inside, root, suite not in MOVING_SUITES)
        started = time.monotonic()
        log = os.path.join(root, "build", "autopkgtest.log")
        run_logged(inside + ["unshare", "--net", "autopkgtest", "--user=" + BUILDER, package,
                             tree + "/", "--", "null"], None, log)
        with open(log, errors="replace") as text:
            output = text.read()
        # Each test's verdict, and how many cases each suite ran and skipped.
        verdicts = re.findall(r"^(\S+)\s+(PASS|SKIP|FLAKY|NEUTRAL)\b",
                              output.rpartition(" summary\n")[2], re.M)
        counts = re.findall(r"^Ran (\d+ tests?) in .*\n\n(OK.*)$", output, re.M)
        print("-- the autopkgtest passed against the installed package in %.0f s: %s"
              % (time.monotonic() - started, ", ".join(
                  " ".join(verdict) + (" (%s, %s)" % count if count else "")
                  for verdict, count in zip(verdicts, counts + [None] * len(verdicts)))))
    except BaseException:
        # The root goes when this ends: its logs and packages stay in `work`.
        shutil.copytree(os.path.join(root, "build"), os.path.join(work, "root-build"),
                        symlinks=True)
        raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--suite", help="build in a fresh root of this Debian suite "
                                        "(trixie, unstable) instead of on this machine")
    parser.add_argument("--reprotest", action="store_true", help="also run reprotest")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--in-root", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.in_root:
        in_root(args.in_root, args.work, args.suite)
        return
    source = os.path.abspath(args.source_dir)
    tools = ["mmdebstrap"] if args.suite else TOOLS + (["reprotest"] if args.reprotest else [])
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        sys.exit("FAIL: the distribution build needs %s" % ", ".join(missing))

    work = tempfile.mkdtemp(prefix="tarvomex-distribution-")
    os.chmod(work, 0o755)
    try:
        tree = prepare_tree(source, work)
        if args.suite:
            build_in_root(args.suite, work)
        else:
            build_here(tree, work, args.reprotest)
    except BaseException:
        args.keep = True
        print("-- kept %s" % work)
        raise
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
