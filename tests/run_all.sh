#!/usr/bin/env bash
# Builds and runs every test: the Linux build, the same as another POSIX
# system builds it (dladdr, the monotonic clock, POSIX declarations only) and
# under the sanitizers, the Windows build under Wine, the release packages
# (the 64-bit ARM one under qemu-user), the web page in Chromium, Firefox and
# WebKit, the release built three times and compared, the source archive
# built as a distribution builds it (here and in a fresh Debian 13 root),
# each fuzz target for a bounded time, and the plain builds that users and
# packagers make. Installs what is missing when run as root on Debian;
# otherwise names it.
set -euo pipefail
cd "$(dirname "$0")/.."

missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      echo "$package"
  done
}

# Installs what is missing of the packages named; --lean first leaves out
# what they only recommend.
install_packages() {
  local missing options=()
  if [[ $1 == --lean ]]; then
    options=(--no-install-recommends)
    shift
  fi
  mapfile -t missing < <(missing_of "$@")
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]} (wine32 needs 'dpkg --add-architecture i386')." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq "${options[@]}" "${missing[@]}"
}

install_packages cmake ninja-build g++ clang libedit-dev libgtest-dev googletest python3 strace tmux locales \
        groff-base mandoc dpkg-dev lintian g++-mingw-w64-i686 wine wine32:i386 \
        g++-aarch64-linux-gnu qemu-user emscripten node-terser konwert chromium zip firefox-esr webkit2gtk-driver \
        xvfb xauth xclip dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 orca man-db poppler-utils \
        bsdextrautils
# A distribution's build tools, what reprotest varies with and compares by,
# and what makes a fresh root of another Debian release.
install_packages --lean build-essential debhelper fakeroot devscripts blhc reprotest disorderfs \
        faketime diffoscope-minimal gnupg gpgv mmdebstrap
# Node.js and npm come with the machine; Debian's own only where they lack.
command -v npm >/dev/null || install_packages npm
# The sanitizer and fuzzer runtimes of the clang that is there.
clang_major=$(clang -dumpversion | cut -d. -f1)
install_packages "libclang-rt-${clang_major}-dev"
# The user the release and distribution builds run as when this runs as
# root: made here, beside the packages, so that no test writes the system.
if [[ $(id -u) -eq 0 ]] && ! id tarvomex-builder >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin tarvomex-builder ||
    echo "No user tarvomex-builder: the release builds run as this user." >&2
fi

# The whole run's temporary files in one folder of its own, open to the
# build user as /tmp is, and removed at the end however the run ends.
run_folder=$(mktemp -d -t tarvomex-run.XXXXXX)
chmod 1777 "$run_folder"
export TMPDIR=$run_folder
trap 'rm -rf "$run_folder"' EXIT
trap 'exit 1' INT TERM HUP

# The tests make the locales, homes and folders they need in places of their
# own: the system's locales, the user's home, /etc and /tmp (but for the
# run's folder) must stay as they were. A file's path, type, size, time and
# mode; a folder's path and mode, since its time changes with what comes and
# goes inside.
user_home=$(getent passwd "$(id -u)" | cut -d: -f6)
watched=(/usr/lib/locale "$user_home" /etc /tmp)
[[ -z ${HOME:-} || $HOME == "$user_home" ]] || watched+=("$HOME")
machine_state() {
  { find "${watched[@]}" -path "$run_folder" -prune -o -type d -printf '%p %y %m\n' \
      -o -printf '%p %y %s %T@ %m\n' 2>/dev/null || true; } | sort
}
machine_state >"$run_folder/before"
# An X server makes the folder of its sockets and leaves it.
x_sockets=/tmp/.X11-unix
x_sockets_before=$([[ -e $x_sockets ]] && echo yes || echo no)

for preset in default posix-fallbacks sanitize windows release release-aarch64 web; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

# The whole release set made three times side by side, as packagers make it:
# from a clone, from another clone at umask 077 as another user, and from the
# source archive; the bytes must be the same. As root, with no network.
echo "== reproducible release"
if [[ $(id -u) -eq 0 ]]; then
  unshare --net python3 tests/e2e/reproducible_release.py
else
  python3 tests/e2e/reproducible_release.py
fi

# The source archive built as a distribution builds it (packaging/debian/,
# a user, no network, the suite in dh_auto_test, lintian, blhc,
# hardening-check), and again twice by reprotest, the suite on; then the
# same in a fresh root of Debian 13, with the autopkgtest against the
# installed package.
echo "== distribution build"
python3 tests/e2e/distribution_build.py --reprotest
echo "== distribution build in a Debian 13 root"
python3 tests/e2e/distribution_build.py --suite trixie
# The same configuration built and tested with Debian 11's CMake, the oldest
# there is: the minimum that CMakeLists.txt and Build-Depends declare.
echo "== the oldest CMake"
python3 tests/e2e/oldest_cmake.py

# Each fuzz target for a bounded time, from the seeds in the repository.
echo "== fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
for target in console_in console_out utf8_input; do
  found=$(mktemp -d)
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix="$found/" \
    "$found" "fuzz/corpus/$target"
  rm -rf "$found"
done

# The builds users and packagers make without our presets: every target in
# Release with GCC and at -O3 with clang (warnings as errors here, in CI
# only), the unit tests with an unsigned char, and the program alone where
# the test dependencies are missing.
echo "== plain builds"
checks=$(mktemp -d)
cmake -S . -B "$checks/gcc" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$checks/gcc"
cmake -S . -B "$checks/clang" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$checks/clang"
# The unit tests with char unsigned, as on ARM: a code page 866 byte in a
# char must mean the same either way.
cmake -S . -B "$checks/unsigned-char" -G Ninja -DCMAKE_CXX_FLAGS=-funsigned-char \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$checks/unsigned-char" --target tarvomex_tests
"$checks/unsigned-char/tests/tarvomex_tests" --gtest_brief=1
cmake -S . -B "$checks/bare" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON | tee "$checks/bare.log" >/dev/null
grep -q "the unit tests are left out" "$checks/bare.log"
grep -q "the end-to-end tests are left out" "$checks/bare.log"
cmake --build "$checks/bare" --target tarvomex
if [[ $x_sockets_before == no ]]; then
  rmdir "$x_sockets" 2>/dev/null || true
fi
if ! changes=$(machine_state | diff "$run_folder/before" -); then
  echo "The tests changed ${watched[*]}:" >&2
  head -n 50 <<<"$changes" >&2
  exit 1
fi
echo "== all passed"
