#!/usr/bin/env bash
# Installs the Debian packages named as arguments, or by default those the
# build and the tests need, when any is missing.
set -euo pipefail
packages=("$@")
if ((${#packages[@]} == 0)); then
    # nginx and tinyproxy: the tests and benchmarks run them themselves, as child
    # processes with their own configuration, in front of the sample service.
    packages=(g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
              libcpp-httplib-dev zlib1g-dev libgtest-dev googletest libssl-dev openssl ca-certificates nginx
              tinyproxy clang-format strace)
fi
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# No package may start a service of its own here: the system's nginx would take
# port 80, and its start fails the install where port 80 is already taken. A
# policy-rc.d that answers 101 (action forbidden) is Debian's way to say so; one
# already in place is left as it is.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\n# Written by install_deps.sh for the length of its install.\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
fi
apt-get update -q
apt-get install -y -q "${missing[@]}"

# Nor later: stopped if a policy already in place let it start, and not started
# at boot. Only the nginx installed here; one that was already on the machine
# is someone else's.
if [[ " ${missing[*]} " == *" nginx "* ]]; then
    [[ -s /run/nginx.pid ]] && service nginx stop >/dev/null 2>&1 || true
    if command -v systemctl >/dev/null; then
        systemctl disable nginx.service >/dev/null 2>&1 || true  # the unit and the init script
    else
        update-rc.d nginx disable >/dev/null 2>&1 || true
    fi
fi
