#!/usr/bin/env bash
# Lists what a run changed outside the source tree, to prove that it writes
# nothing there: "start" leaves a stamp, "check" lists every file created or
# changed since (ctime, so copies that keep their times count too) and
# fails when there is one.
#
# Checked: the places where installs, settings, state and caches go - /etc,
# /usr, /opt, /srv, /var, /home, /root and $HOME, and names new in / - but
# not the tree, nor the places the system writes on its own
# while the run goes on (logs, package lists, apt and dpkg state). The
# volatile places (/run, /tmp, /var/tmp, /dev/shm) are listed without
# failing: the system and other programs of the machine write there all the
# time, and everything of the run goes to build/tmp (TMPDIR) instead. Paths
# in ZQ_LEFTOVERS_IGNORE (blank-separated) are left out as well.
#
# usage: scripts/leftovers.sh start|check STAMP
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
action=${1:-}
stamp=${2:-}
if [ -z "$stamp" ] || { [ "$action" != start ] && [ "$action" != check ]; }; then
  echo "usage: scripts/leftovers.sh start|check STAMP" >&2
  exit 2
fi
# The stamp holds the names in / as the run started; its time is the start.
if [ "$action" = start ]; then
  mkdir -p "$(dirname "$stamp")"
  rm -f "$stamp"
  ls -A / > "$stamp"
  exit 0
fi
[ -e "$stamp" ] || { echo "leftovers: no stamp $stamp (run 'start' first)" >&2; exit 2; }

ignored=(
  /proc /sys /dev "$tree"
  /var/log /var/cache /var/lib/apt /var/lib/dpkg /var/lib/systemd /var/lib/dhcp /var/lib/logrotate
  /var/spool /var/mail /var/tmp /var/backups /var/run /var/lock
  /run /tmp
)
# shellcheck disable=SC2206
ignored+=(${ZQ_LEFTOVERS_IGNORE:-})
prune=()
for path in "${ignored[@]}"; do prune+=(-path "$path" -o); done
prune+=(-false)

# Files created or changed since the stamp, and directories left empty.
changed() {
  find "$@" \( "${prune[@]}" \) -prune -o \
    \( -cnewer "$stamp" \( ! -type d -o -empty \) -print \) 2>/dev/null | sort
}
roots=()
for root in /etc /usr /opt /srv /var /home /root "${HOME:-/root}"; do
  [ -d "$root" ] && roots+=("$root")
done
# shellcheck disable=SC2207
roots=($(printf '%s\n' "${roots[@]}" | sort -u))
# In / itself: the names that were not there as the run started.
left=$( { changed "${roots[@]}"; ls -A / | { grep -vxF -f "$stamp" || true; } | sed 's|^|/|'; } | sort -u)
temporary=$(find /run /tmp /var/tmp /dev/shm -cnewer "$stamp" \( ! -type d -o -empty \) -print 2>/dev/null | sort)

if [ -n "$temporary" ]; then
  echo "leftovers: in the volatile places since the run started (not failing):"
  sed 's/^/  /' <<< "$temporary"
fi
if [ -n "$left" ]; then
  echo "leftovers: changed outside the tree since the run started:" >&2
  sed 's/^/  /' <<< "$left" >&2
  exit 1
fi
echo "leftovers: nothing changed outside the tree."
