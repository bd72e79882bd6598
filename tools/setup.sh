#!/usr/bin/env bash
# Installs what building, testing and running the judge needs, from Debian's packages. Only the
# packages that are missing are installed, so running it again is quick.
#
#   tools/setup.sh            everything: build, tests, browser test, tournament, Windows build
#   tools/setup.sh --minimal  only what building and playing a match needs
set -euo pipefail

# zlib1g-dev for the tournament's compressed match records.
packages=(g++ clang cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev python3 zlib1g-dev)
# python3-dev and pybind11-dev for the Python module tessor (python/), skipped without them.
packages+=(python3-dev pybind11-dev)
# libsqlite3-dev (its database), libsodium-dev (Argon2id password hashes, random session tokens)
# and libcpp-httplib-dev (its web server) for the contest server tessor_contest, skipped without
# them.
packages+=(libsqlite3-dev libsodium-dev libcpp-httplib-dev)
if [[ "${1:-}" != "--minimal" ]]; then
  # libclang-rt for the fuzzers and sanitizers, chromium for the replay page test, parallel for
  # the tournament's job list, mingw-w64 and wine for the Windows build and its tests, munge,
  # slurmctld, slurmd and slurm-client for the test of the tournament on a one-node Slurm cluster,
  # bubblewrap as the yardstick of the sandbox's cost benchmark, strace for the sandbox test that
  # sees the box take the nice limit away where no caller may be given one, pkgconf for the
  # install test's build of a player with the guide's pkg-config line, time for the sandbox's tests
  # of a judge that runs the launcher behind /usr/bin/time.
  packages+=(libclang-rt-14-dev chromium fonts-dejavu-core parallel g++-mingw-w64-x86-64 wine wine64
    munge slurmctld slurmd slurm-client bubblewrap strace pkgconf time)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "Everything is installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
