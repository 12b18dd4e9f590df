#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages the build needs
# (only those missing), then configures and builds the tree in build/.
#
#   scripts/setup.sh           what building and running the console needs
#   scripts/setup.sh --tests   and what the tests and benchmarks need too
#
# The fuzzing tools (clang and its runtimes) are installed by scripts/fuzz.sh,
# the packaging tools by package.sh: each script installs what it uses.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The compiler and build tools, Qt 6 Widgets and Network, dpkg-dev for
# Debian's hardening flags (dpkg-buildflags), libmosquitto for the bridge
# that publishes the module's state to an MQTT broker (and libssl's headers,
# for why a broker's certificate was refused), QtKeychain, where the console
# keeps the broker's password (the desktop's keyring), libsystemd, with
# which the gateway tells the service manager it serves, Qt Serial Bus,
# whose Modbus PDU types the gateway's Modbus TCP face answers with, and Qt's
# SQLite driver, in which the module's history is kept (Qt Sql's headers
# come with qt6-base-dev).
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev
    dpkg-dev
    libmosquitto-dev libssl-dev
    qtkeychain-qt6-dev
    libsystemd-dev
    qt6-serialbus-dev
    libqt6sql6-sqlite
)
testing=OFF
if [ "${1:-}" = --tests ]; then
    testing=ON
    # GoogleTest and Google Benchmark; scdoc for the manual pages and the
    # validators of the desktop entry and AppStream metadata, which the
    # install test runs; iproute2 and nftables for the tests that play a dead
    # network in a namespace of their own; Xvfb for the tests that need a
    # real X server; systemd for the gateway's tests (systemd-socket-activate
    # starts it as a socket unit would, systemd-analyze checks its units);
    # the mosquitto broker and its clients, which the MQTT tests start on a
    # port of their own, and openssl, with which they make the certificates
    # of a TLS listener; mbpoll and pymodbus, Modbus TCP clients the Modbus
    # tests start against the gateway (pymodbus imports its serial client,
    # and so serial-asyncio, which it only recommends, even for TCP).
    packages+=(
        libgtest-dev libbenchmark-dev
        scdoc desktop-file-utils appstream
        iproute2 nftables
        xvfb xauth
        systemd
        mosquitto mosquitto-clients openssl
        mbpoll python3-pymodbus python3-serial-asyncio
    )
fi

"$root/scripts/install-missing.sh" "${packages[@]}"

cmake -S "$root" -B "$root/build" -G Ninja -DBUILD_TESTING="$testing" -DMIRAD_BENCHMARKS="$testing"
cmake --build "$root/build"
