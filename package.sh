#!/usr/bin/env bash
# Builds the Debian package: installs the tools that are missing, configures
# and builds the programs, manual pages and metadata in build-deb/ (without
# the tests and benchmarks, which ./test.sh builds in build/), runs CPack into
# build-deb/package/, checks the package with lintian, and prints the path of
# the .deb. Install it with: sudo apt install ./<that path>
#
# Fails when lintian reports any error or warning; its informational and
# pedantic notes are shown too.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)

# To build: compiler, CMake, Ninja, Qt; dpkg-dev for Debian's build flags
# and dpkg-shlibdeps, which reads the programs' libraries with file(1);
# scdoc for the manual pages; libmosquitto (and libssl) for the MQTT bridge;
# Qt Serial Bus for the gateway's Modbus TCP face (libqt6serialbus6 comes
# into Depends through dpkg-shlibdeps); QtKeychain
# for the console's broker password in the desktop's keyring; libsystemd for
# the gateway's readiness and watchdog (its runtime library, libsystemd0,
# comes into Depends through dpkg-shlibdeps); Qt's SQLite driver for the
# module's history (a plugin, loaded out of dpkg-shlibdeps' sight: Depends
# names it by hand, see packaging/CMakeLists.txt).
# To check: lintian; appstreamcli and
# desktop-file-validate for the metadata and the desktop entry.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libmosquitto-dev libssl-dev qtkeychain-qt6-dev libsystemd-dev qt6-serialbus-dev
    libqt6sql6-sqlite
    dpkg-dev file scdoc
    lintian appstream desktop-file-utils
)
"$root/scripts/install-missing.sh" "${packages[@]}"

build="$root/build-deb"
out="$build/package"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF \
    -DMIRAD_BENCHMARKS=OFF \
    -DMIRAD_DEBIAN_BUILDFLAGS=ON
cmake --build "$build" -j2

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake")
rm -rf "$out/_CPack_Packages"

debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package.sh: expected one .deb in $out" >&2
    exit 1
fi
deb=${debs[0]}

# What lintian does not look into: the AppStream metadata and the desktop
# entry, each as the package holds it.
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
metainfo=("$contents"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}"
desktop-file-validate "$contents"/usr/share/applications/*.desktop

echo "lintian --pedantic --display-info $(basename "$deb"):"
lintian --pedantic --display-info --fail-on error,warning "$deb"
echo "lintian: no errors or warnings"

echo "$deb"
