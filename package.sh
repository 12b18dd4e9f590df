#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, configures and builds
# build/ (scripts/setup.sh), then runs CPack into build/package/ and prints the
# path of the .deb. Install it with: sudo apt install ./<that path>
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"

build="$root/build"
out="$build/package"
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "package.sh: $build/CPackConfig.cmake is missing;" \
         "is add_subdirectory(packaging) in CMakeLists.txt?" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake")

debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package.sh: expected one .deb in $out" >&2
    exit 1
fi
echo "${debs[0]}"
