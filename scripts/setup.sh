#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages the build needs
# (only those missing), then configures and builds the tree in build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Build and test tools, Qt 6 Widgets and Network, GoogleTest; clang with
# its sanitizer and fuzzer runtimes; the Debian packaging tools; iproute2
# and nftables for the tests that play a dead network in a namespace.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    dpkg-dev desktop-file-utils
    iproute2 nftables
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build"
