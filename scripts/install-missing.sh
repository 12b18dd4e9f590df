#!/usr/bin/env bash
# Installs those of the named Debian packages that are not installed yet, with
# apt-get, through sudo when not run as root. Shared by setup.sh and
# package.sh.
#
#   scripts/install-missing.sh PACKAGE...
set -euo pipefail

missing=()
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "$(basename "$0"): sudo is not installed: run this as root, or install" \
             "these packages as root: ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
# sudo starts apt-get with a clean environment, so DEBIAN_FRONTEND goes in
# through env, on the far side of sudo.
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
