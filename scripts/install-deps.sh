#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine (a minbase root included)
# needs to build, test and demo zqgroups, then checks that every program
# ./run, scripts/ and the tests call is there. Quick when every package is
# already present.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libldap-dev libssl-dev libcli11-dev nlohmann-json3-dev
  slapd ldap-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux mount openssl clang libclang-rt-14-dev valgrind
  libcpp-httplib-dev help2man lintian bash-completion dpkg-dev debconf gnuplot-nox
  systemd git
)

# Every program ./run, scripts/ and the tests call, with its package.
programs=(
  g++:g++ gcc:gcc cmake:cmake ctest:cmake cpack:cmake make:make pkg-config:pkg-config
  slapd:slapd slapadd:slapd ldapadd:ldap-utils ldapmodify:ldap-utils
  ip:iproute2 unshare:util-linux nsenter:util-linux findmnt:util-linux mount:mount
  openssl:openssl clang:clang clang++:clang valgrind:valgrind help2man:help2man
  gzip:gzip lintian:lintian dpkg-deb:dpkg dpkg-query:dpkg systemd-analyze:systemd
  gnuplot:gnuplot-nox git:git awk:mawk sed:sed find:findutils
)

# Every program of `programs` on the search path (the system directories
# included, where slapd lives); the missing ones named with their package.
check_programs() {
  local entry missing_programs=()
  for entry in "${programs[@]}"; do
    PATH="$PATH:/usr/sbin:/sbin" command -v "${entry%%:*}" >/dev/null ||
      missing_programs+=("${entry%%:*} (package ${entry#*:})")
  done
  if [ "${#missing_programs[@]}" -ne 0 ]; then
    echo "install-deps: still missing: ${missing_programs[*]}" >&2
    exit 1
  fi
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# Debian's slapd configures a directory of its own and starts a server when
# it is installed; the tests start their own. None is left running or
# enabled here, whether slapd came now or earlier.
leave_no_slapd_service() {
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    if systemctl is-enabled --quiet slapd 2>/dev/null || systemctl is-active --quiet slapd 2>/dev/null; then
      $SUDO systemctl disable --now slapd >/dev/null 2>&1 || true
    fi
  fi
  if ls /etc/rc[2-5].d/S*slapd >/dev/null 2>&1; then
    [ -x /etc/init.d/slapd ] && $SUDO /etc/init.d/slapd stop >/dev/null 2>&1 || true
    $SUDO update-rc.d slapd disable >/dev/null 2>&1 || true
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  leave_no_slapd_service
  check_programs
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# slapd is told to set up no directory of its own, and no service starts
# while packages are installed.
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=yes
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ -n "$own_policy" ] && $SUDO rm -f "$policy"
[ "${status:-0}" -eq 0 ] || exit "$status"
leave_no_slapd_service
check_programs
