#!/usr/bin/env bash
# Installs the Debian packages named as arguments, or by default those the
# build and the tests need, when any is missing.
set -euo pipefail
packages=("$@")
if ((${#packages[@]} == 0)); then
    packages=(g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
              libcpp-httplib-dev zlib1g-dev libgtest-dev googletest libssl-dev openssl ca-certificates)
fi
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
fi
