#!/usr/bin/env bash
# Runs ./run demo and ./run test on a fresh minbase Debian 12 root, as a new
# user's first machine would be: debootstrap makes the root under
# build/fresh/root (kept for the next run; --new makes it afresh), HEAD of
# this clone is cloned into it, and the two commands run there as root,
# each timed, with nothing installed by hand. Their output goes to
# build/fresh/demo.log and build/fresh/test.log.
#
# Every mount is made in a mount namespace of this script's own, so none
# outlives it, whatever happens. The root is bind-mounted onto itself
# first: that is what lets unshare make namespaces inside a chroot.
#
# Needs root and debootstrap (apt-get install debootstrap) on this machine.
# usage: scripts/fresh-machine.sh [--new] [MIRROR]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
fresh="$tree/build/fresh"
if [ "${1:-}" = --new ]; then
  rm -rf "$fresh"
  shift
fi
mirror=${1:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || { echo "fresh-machine: apt-get install debootstrap" >&2; exit 1; }

root="$fresh/root"
if [ ! -x "$root/bin/bash" ]; then
  rm -rf "$root"
  mkdir -p "$fresh"
  start=$(date +%s)
  debootstrap --variant=minbase bookworm "$root" "$mirror" > "$fresh/debootstrap.log"
  echo "debootstrap: $(( $(date +%s) - start )) s"
fi
rm -rf "$root/root/zqgroups"
git clone -q "$tree" "$root/root/zqgroups"
cp /etc/resolv.conf "$root/etc/resolv.conf"

unshare -m --propagation private -- bash -euo pipefail -c '
  root=$1 fresh=$2
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  for command in demo test; do
    start=$(date +%s)
    status=0
    chroot "$root" /bin/bash -c "cd /root/zqgroups && ./run $command" < /dev/null \
      > "$fresh/$command.log" 2>&1 || status=$?
    echo "./run $command: exit $status after $(( $(date +%s) - start )) s (build/fresh/$command.log)"
    [ "$status" -eq 0 ] || exit "$status"
  done
  grep "^leftovers:" -A 20 "$fresh/test.log" || true
' fresh-machine "$root" "$fresh"
