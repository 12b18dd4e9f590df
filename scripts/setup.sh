#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages the build needs
# (only those missing), then configures and builds the tree in build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Build and test tools, Qt 6 Widgets and Network, GoogleTest; clang with
# its sanitizer and fuzzer runtimes; dpkg-dev for Debian's build flags
# (dpkg-buildflags) and the package's dependencies; scdoc for the manual
# pages; the desktop entry's and AppStream metadata's validators, which the
# install test runs.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    dpkg-dev scdoc desktop-file-utils appstream
)

"$root/scripts/install-missing.sh" "${packages[@]}"

cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build"
