#!/usr/bin/env bash
# Builds and runs every test: the Linux build, the same under the sanitizers,
# the Windows build under Wine, and each fuzz target for a bounded time.
# Installs what is missing when run as root
# on Debian; otherwise names it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev python3 strace
          tmux konwert groff-base mandoc dpkg-dev
          g++-mingw-w64-i686 wine wine32:i386)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]} (wine32 needs 'dpkg --add-architecture i386')." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

for preset in default sanitize windows; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

# Each fuzz target for a bounded time, from the seeds in the repository.
echo "== fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
for target in console_in console_out; do
  found=$(mktemp -d)
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix="$found/" \
    "$found" "fuzz/corpus/$target"
  rm -rf "$found"
done
