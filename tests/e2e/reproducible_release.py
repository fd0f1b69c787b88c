#!/usr/bin/env python3
"""Builds the whole release three times, as packagers would, and compares
the release sets byte for byte, naming the first file that differs and
where:

1. from a clone, as this user, at umask 022;
2. from a clone in a folder of another name, at umask 077 (new folders and
   copies private to their owner), as another user: tarvomex-builder when
   it runs as root (the test command's install step makes that user), else
   this user again, with the reason said;
3. from the source archive that the first clone makes (a `git archive`
   export, with no history), at umask 022, signing the checksum file with
   a key the check makes.

The three run side by side. Uncommitted changes and new files that git does
not ignore are carried into the clones as one commit dated like the last, so
that the source archive holds them too. Then the checksum file is checked as
a user who downloaded one file would check it, and its signature with gpgv.
The test command runs this with no network (a network namespace of its own).

    reproducible_release.py [--source-dir .] [--keep]
"""

import argparse
import concurrent.futures
import os
import pwd
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

# Each release: the tools it needs, the commands that make it, and its files
# relative to the tree. The web build's default target makes the page only;
# the browser tests' packages come with its tests.
RELEASES = [
    ("Linux packages", ["dpkg-deb"],
     [["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"],
      ["cpack", "--preset", "release"]],
     ["build-release/tarvomex_1.0_amd64.deb", "build-release/tarvomex-1.0-linux-x86_64.tar.gz"]),
    ("64-bit ARM tarball", ["aarch64-linux-gnu-g++"],
     [["cmake", "--preset", "release-aarch64"], ["cmake", "--build", "--preset", "release-aarch64"],
      ["cpack", "--preset", "release-aarch64"]],
     ["build-release-aarch64/tarvomex-1.0-linux-aarch64.tar.gz"]),
    ("Windows zip", ["i686-w64-mingw32-g++", "zip"],
     [["cmake", "--preset", "windows"], ["cmake", "--build", "--preset", "windows",
                                         "--target", "package"]],
     ["build-windows/tarvomex-1.0-windows-x86.zip"]),
    ("web page", ["emcc", "node"],
     [["cmake", "--preset", "web"], ["cmake", "--build", "--preset", "web"]],
     ["build-web/site/index.html"]),
]
RELEASE_SET = "build-release-set"
SUMS = "tarvomex-1.0-SHA256SUMS"
SIGNATURE = SUMS + ".asc"
SOURCE_ARCHIVE = "tarvomex-1.0.tar.gz"
PUBLISHED = sorted(["tarvomex_1.0_amd64.deb", "tarvomex-1.0-linux-x86_64.tar.gz",
                    "tarvomex-1.0-linux-aarch64.tar.gz", "tarvomex-1.0-windows-x86.zip",
                    "tarvomex-1.0-web.html", SOURCE_ARCHIVE])
BUILDER = "tarvomex-builder"


class Build:
    """One build of the releases: its tree, who builds it, and how."""

    def __init__(self, title, tree, umask, user=None, home=None, source_archive=None,
                 signing=None):
        self.title, self.tree, self.umask, self.user, self.home = title, tree, umask, user, home
        self.source_archive = source_archive  # the archive an export came from
        self.signing = signing  # the GNUPGHOME and key that sign the checksum file
        self.log = tree + ".log"

    def run(self, command):
        # The date must come from the source, not from the caller.
        environment = {name: value for name, value in os.environ.items()
                       if name != "SOURCE_DATE_EPOCH"}
        if self.signing:
            environment["GNUPGHOME"] = self.signing[0]
        options = {"cwd": self.tree, "umask": self.umask, "check": True, "env": environment}
        if self.user:
            environment.update(HOME=self.home, USER=self.user.pw_name, LOGNAME=self.user.pw_name)
            options.update(user=self.user.pw_uid, group=self.user.pw_gid, extra_groups=[])
        with open(self.log, "a") as log:
            log.write("$ %s\n" % " ".join(command))
            log.flush()
            subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, **options)

    def build(self, releases, whole_set):
        started = time.monotonic()
        try:
            for _, _, commands, _ in releases:
                for command in commands:
                    self.run(command)
            if whole_set:
                archive = (["-DSOURCE_ARCHIVE=" + self.source_archive] if self.source_archive
                           else [])
                key = ["-DSIGNING_KEY=" + self.signing[1]] if self.signing else []
                self.run(["cmake"] + archive + key + ["-P", "packaging/release_set.cmake"])
        except subprocess.CalledProcessError as failure:
            with open(self.log) as log:
                tail = log.readlines()[-30:]
            raise SystemExit("FAIL: the build %s failed: %s\n%s"
                             % (self.title, " ".join(failure.cmd), "".join(tail)))
        return time.monotonic() - started


def git(*arguments, **options):
    return subprocess.run(["git"] + list(arguments), check=True, capture_output=True,
                          **options).stdout


def make_source_archive(tree, folder):
    """The source archive that `tree`'s release set publishes, made in
    `folder`; its path."""
    subprocess.run(["cmake", "-DOUTPUT_DIRECTORY=" + folder, "-P", "packaging/source_archive.cmake"],
                   cwd=tree, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, SOURCE_ARCHIVE)


def clone(source, folder, umask):
    """A clone of `source` with its uncommitted changes as one more commit,
    checked out at `umask`."""
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", source, folder], check=True,
                   umask=umask)
    changes = git("-C", source, "diff", "HEAD", "--binary")
    if changes:
        subprocess.run(["git", "-C", folder, "apply", "--whitespace=nowarn"], input=changes,
                       check=True, umask=umask)
    untracked = git("-C", source, "ls-files", "--others", "--exclude-standard", "-z")
    for name in filter(None, untracked.decode().split("\0")):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(folder, name))
    git("-C", folder, "add", "--all")
    if git("-C", folder, "status", "--porcelain"):
        # Dated like the last commit and made by a fixed name: both clones
        # get the same commit, and the release the same date as the checkout.
        date = "@%s +0000" % git("-C", source, "log", "-1", "--format=%ct").decode().strip()
        identity = {"GIT_AUTHOR_NAME": "reproducible_release.py",
                    "GIT_AUTHOR_EMAIL": "developers@tarvomex.org", "GIT_AUTHOR_DATE": date,
                    "GIT_COMMITTER_NAME": "reproducible_release.py",
                    "GIT_COMMITTER_EMAIL": "developers@tarvomex.org", "GIT_COMMITTER_DATE": date}
        git("-C", folder, "commit", "--quiet", "--no-verify", "-m", "Changes not yet committed",
            env=dict(os.environ, **identity))


def another_user():
    """The user that makes the second build, or None and the reason why the
    second build is this user's."""
    if os.geteuid() != 0:
        return None, "not root, so it cannot build as another user"
    try:
        return pwd.getpwnam(BUILDER), None
    except KeyError:
        return None, "there is no user %s (the test command's install step makes it)" % BUILDER


def give_to(user, folder):
    for root, folders, files in os.walk(folder):
        for name in [root] + [os.path.join(root, entry) for entry in folders + files]:
            os.lchown(name, user.pw_uid, user.pw_gid)


def first_difference(first, second):
    """None when the files are equal, else a description of where they part."""
    with open(first, "rb") as one, open(second, "rb") as other:
        a, b = one.read(), other.read()
    if a == b:
        return None
    at = next((index for index, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "differs at byte %d (sizes %d and %d)" % (at, len(a), len(b))


def check_release_set(release_set, checkout):
    """The set holds the published files and one checksum file that lists
    them all; the source archive holds the commit with the modes git gives
    its files (0755 for folders and executables, 0644 else), owned by 0/0, and
    the commit's time filled in."""
    if sorted(os.listdir(release_set)) != sorted(PUBLISHED + [SUMS]):
        sys.exit("FAIL: the release set holds %s" % sorted(os.listdir(release_set)))
    with open(os.path.join(release_set, SUMS)) as sums:
        listed = [line.split("  ", 1)[1].rstrip("\n") for line in sums]
    if listed != PUBLISHED:
        sys.exit("FAIL: %s lists %s" % (SUMS, listed))
    executables = {line.split("\t", 1)[1] for line in
                   git("-C", checkout, "ls-files", "-s").decode().splitlines()
                   if line.startswith("100755 ")}
    commit_time = git("-C", checkout, "log", "-1", "--format=%ct")
    with tarfile.open(os.path.join(release_set, SOURCE_ARCHIVE)) as archive:
        for entry in archive:
            path = entry.name.split("/", 1)[1] if "/" in entry.name else ""
            wanted = 0o755 if entry.isdir() or path in executables else 0o644
            if (entry.mode, entry.uid, entry.gid) != (wanted, 0, 0):
                sys.exit("FAIL: %s is %o owned by %d/%d in the source archive"
                         % (entry.name, entry.mode, entry.uid, entry.gid))
        stamped = archive.extractfile("tarvomex-1.0/cmake/commit_time.txt").read()
    if stamped != commit_time:
        sys.exit("FAIL: the source archive's commit time is %r, not %r" % (stamped, commit_time))


def signing_key(work):
    """A GNUPGHOME of the check's own holding a new signing key, and the
    key's fingerprint; None where gpg is missing."""
    if shutil.which("gpg") is None or shutil.which("gpgv") is None:
        print("-- the checksum file is not signed: gpg and gpgv are needed")
        return None
    home = os.path.join(work, "gnupg")
    os.mkdir(home, 0o700)
    environment = dict(os.environ, GNUPGHOME=home)
    subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                    "tarvomex release check <release-check@tarvomex.invalid>", "ed25519", "sign",
                    "never"], env=environment, check=True, capture_output=True)
    listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                            env=environment, check=True, capture_output=True, text=True).stdout
    fingerprint = next(line.split(":")[9] for line in listed.splitlines()
                       if line.startswith("fpr:"))
    return home, fingerprint


def check_signature(release_set, signing, work):
    """gpgv, with only the public key, accepts the signature of the checksum
    file, and refuses it for a checksum file with one byte changed."""
    keyring = os.path.join(work, "public-key.gpg")
    with open(keyring, "wb") as key:
        subprocess.run(["gpg", "--batch", "--export", signing[1]], stdout=key, check=True,
                       env=dict(os.environ, GNUPGHOME=signing[0]))
    if sorted(os.listdir(release_set)) != sorted(PUBLISHED + [SUMS, SIGNATURE]):
        sys.exit("FAIL: the signed release set holds %s" % sorted(os.listdir(release_set)))
    downloader = os.path.join(work, "downloader-gnupg")
    os.mkdir(downloader, 0o700)
    environment = dict(os.environ, GNUPGHOME=downloader)

    def verified(sums):
        return subprocess.run(["gpgv", "--keyring", keyring, os.path.join(release_set, SIGNATURE),
                               sums], env=environment, capture_output=True).returncode == 0

    if not verified(os.path.join(release_set, SUMS)):
        sys.exit("FAIL: gpgv does not accept %s" % SIGNATURE)
    changed = os.path.join(work, SUMS)
    with open(os.path.join(release_set, SUMS), "rb") as sums:
        text = bytearray(sums.read())
    text[0] ^= 1
    with open(changed, "wb") as sums:
        sums.write(text)
    if verified(changed):
        sys.exit("FAIL: gpgv accepts %s for a changed checksum file" % SIGNATURE)


def check_partial_download(release_set, work):
    """The checksum file, beside one downloaded tarball, checks that one
    file and nothing else; a damaged download fails."""
    folder = os.path.join(work, "download")
    os.mkdir(folder)
    tarball = "tarvomex-1.0-linux-x86_64.tar.gz"
    for name in (SUMS, tarball):
        shutil.copy(os.path.join(release_set, name), folder)
    checked = subprocess.run(["sha256sum", "-c", "--ignore-missing", SUMS], cwd=folder,
                             capture_output=True, text=True)
    if (checked.returncode, checked.stdout) != (0, tarball + ": OK\n"):
        sys.exit("FAIL: sha256sum -c --ignore-missing beside one tarball: %r" % (checked,))
    with open(os.path.join(folder, tarball), "r+b") as damaged:
        damaged.seek(100)
        byte = damaged.read(1)
        damaged.seek(100)
        damaged.write(bytes([byte[0] ^ 1]))
    if subprocess.run(["sha256sum", "-c", "--ignore-missing", SUMS], cwd=folder,
                      capture_output=True).returncode == 0:
        sys.exit("FAIL: sha256sum -c --ignore-missing passes a damaged tarball")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--keep", action="store_true", help="keep the three trees")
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
    whole_set = len(releases) == len(RELEASES)
    if not whole_set:
        print("-- no release set: it needs every release")

    work = tempfile.mkdtemp(prefix="tarvomex-reproducible-")
    os.chmod(work, 0o755)  # the other user's build lives in it too
    started = time.monotonic()
    signing = None
    try:
        user, reason = another_user()
        if reason:
            print("-- the second build is this user's: %s" % reason)
        first = Build("from a clone, umask 022", os.path.join(work, "first"), 0o022)
        second = Build("from a clone elsewhere, umask 077, as %s"
                       % (user.pw_name if user else "this user"),
                       os.path.join(work, "second-clone-elsewhere"), 0o077, user,
                       os.path.join(work, "home"))
        clone(source, first.tree, first.umask)
        clone(source, second.tree, second.umask)
        if user:
            os.mkdir(second.home)
            for folder in (second.home, second.tree):
                give_to(user, folder)
        # The third builds what the first publishes as its source archive.
        archive = make_source_archive(first.tree, os.path.join(work, "archives"))
        exported = os.path.join(work, "third-exported")
        os.mkdir(exported)
        subprocess.run(["tar", "xzf", archive, "-C", exported], check=True, umask=0o022)
        signing = signing_key(work) if whole_set else None
        third = Build("from the source archive, umask 022" + (", signed" if signing else ""),
                      os.path.join(exported, "tarvomex-1.0"), 0o022,
                      source_archive=archive, signing=signing)

        builds = [first, second, third]
        with concurrent.futures.ThreadPoolExecutor(len(builds)) as pool:
            durations = list(pool.map(lambda build: build.build(releases, whole_set), builds))
        for build, seconds in zip(builds, durations):
            print("-- built %s in %.0f s" % (build.title, seconds))

        if whole_set:
            # The checksum file last, so that a package that differs is named.
            names = sorted((os.path.join(RELEASE_SET, name)
                            for name in os.listdir(os.path.join(first.tree, RELEASE_SET))),
                           key=lambda name: (name.endswith(SUMS), name))
        else:
            names = [name for _, _, _, files in releases for name in files]
        for name in names:
            for other in builds[1:]:
                paths = [os.path.join(build.tree, name) for build in (first, other)]
                for path in paths:
                    if not os.path.isfile(path):
                        sys.exit("FAIL: %s was not made" % path)
                difference = first_difference(*paths)
                if difference:
                    sys.exit("FAIL: %s %s between the build %s and the build %s (kept in %s)"
                             % (name, difference, first.title, other.title, work))
        if whole_set:
            check_release_set(os.path.join(first.tree, RELEASE_SET), first.tree)
            check_partial_download(os.path.join(first.tree, RELEASE_SET), work)
            if signing:
                check_signature(os.path.join(third.tree, RELEASE_SET), signing, work)
        print("-- %d release files identical in the three builds (%.0f s)"
              % (len(names), time.monotonic() - started))
    except BaseException:
        args.keep = True
        raise
    finally:
        if signing:
            # The agent, and the folder of its sockets, which may lie outside
            # the key's home (under /run/user).
            for ending in (["--kill", "gpg-agent"], ["--remove-socketdir"]):
                subprocess.run(["gpgconf"] + ending, env=dict(os.environ, GNUPGHOME=signing[0]))
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
