#!/usr/bin/env bash
# Runs the test command, tests/run_all.sh, in a fresh Debian root (trixie,
# Debian 13, unless another suite is named), as a newcomer whose machine is
# that release would: a clone of this repository's HEAD in a root made by
# mmdebstrap from the machine's Debian mirror, where run_all.sh installs
# what it needs. The root is entered in mount and PID namespaces of its own
# with /proc, /sys, a /dev of its own (a new /dev/pts instance, /dev/shm)
# and a tmpfs /tmp, and made the namespace's root with pivot_root rather
# than chroot, so that the tests can make user and mount namespaces there
# too. Everything lives in one temporary folder, removed at the end.
# Needs root, mmdebstrap and the network.
#
#   bash tests/in_debian_root.sh [SUITE]
set -euo pipefail
suite=${1:-trixie}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "Run this as root: it makes and enters a Debian root." >&2
  exit 1
fi
command -v mmdebstrap >/dev/null || { echo "Needs mmdebstrap (apt-get install mmdebstrap)." >&2; exit 1; }

# The machine's Debian mirrors, from its apt sources: the archive's, and
# the security archive's.
mirror_of() {
  awk -v security="$1" '
    /^URIs:/ { uri = $2 } /^deb / { uri = $2; suites = $3 } /^Suites:/ { suites = $0 }
    (/^Suites:/ || /^deb /) && (suites ~ /-security/) == security { print uri; exit }
  ' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null
}
mirror=$(mirror_of 0)
security_mirror=$(mirror_of 1)
mirror=${mirror:-http://deb.debian.org/debian}
security_mirror=${security_mirror:-http://deb.debian.org/debian-security}
# A release as installed: its updates and security suites too.
sources=("deb $mirror $suite main")
case $suite in
  unstable | sid | experimental) ;;
  *) sources+=("deb $mirror $suite-updates main" "deb $security_mirror $suite-security main") ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvomex-debian-root.XXXXXX")
cleanup() {
  # A mount left by a namespace that did not end cleanly keeps its files.
  findmnt -rn -o TARGET | awk -v under="$work/" 'index($0, under) == 1' | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
root=$work/root

echo "== making a $suite root from ${sources[*]}"
# A mirror that serves a snapshot has Release files past their date.
mmdebstrap --variant=apt --include=ca-certificates,mount,git \
  --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$root" "${sources[@]}"
# The root trusts what the machine trusts (a proxy's authority, say).
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  env -u TMPDIR chroot "$root" update-ca-certificates >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet "$source_dir" "$root/tarvomex"

echo "== bash tests/run_all.sh in the $suite root"
started=$SECONDS
status=0
unshare --mount --pid --fork --propagation private bash -euo pipefail -c '
  root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=755 tmpfs "$root/dev"
  # /dev/fuse where the machine has it: reprotest varies the file order
  # through a FUSE file system.
  for device in null zero full random urandom tty fuse; do
    [[ -e /dev/$device ]] || continue
    touch "$root/dev/$device"
    mount --bind "/dev/$device" "$root/dev/$device"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  cd "$root"
  mkdir .machine
  pivot_root . .machine
  umount -l /.machine
  rmdir /.machine
  cd /tarvomex
  # The caller'\''s environment, less what names the machine'\''s own folders.
  exec env -u TMPDIR PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    bash tests/run_all.sh
' in-root "$root" </dev/null || status=$?
echo "== the $suite root: status $status after $((SECONDS - started)) s"
exit "$status"
