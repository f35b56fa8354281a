#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# asking apt only when one of them is missing.
set -euo pipefail
need=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev libbenchmark-dev
      libstb-dev libchafa-dev libglib2.0-dev python3 python3-pyte lrzsz tmux man-db
      nlohmann-json3-dev libssl-dev openssl libcpp-httplib-dev libsystemd-dev dpkg-dev)
# Only the tests use these; without them those tests say why they are skipped.
# clang builds the fuzz harnesses (./fuzz, and a build of them in ./test);
# lintian checks the Debian packages, systemd rates the units, haproxy
# stands in front of two hosts.
optional=(chromium clang libclang-rt-dev lintian systemd haproxy)
missing=()
for p in "${need[@]}" "${optional[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null; then
        # Without the optional ones, then.
        required=()
        for p in "${missing[@]}"; do
            [[ " ${optional[*]} " == *" $p "* ]] || required+=("$p")
        done
        if [ ${#required[@]} -gt 0 ]; then
            DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${required[@]}" >/dev/null
        fi
        echo "could not install ${optional[*]}: the tests that need them will be skipped" >&2
    fi
fi
