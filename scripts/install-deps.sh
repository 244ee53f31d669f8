#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, test and demo
# zqgroups. Quick when every package is already present.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libldap-dev libssl-dev libcli11-dev nlohmann-json3-dev
  slapd ldap-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux openssl clang libclang-rt-14-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
