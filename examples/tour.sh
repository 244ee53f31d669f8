#!/usr/bin/env bash
# A short tour of zqgroups: run inside the sandbox (./run demo), where a real
# directory and the real administration server serve the sample
# organisation. ZQGROUPS names the tool; it defaults to the one on PATH.
set -u
zq=${ZQGROUPS:-zqgroups}
people="$(dirname "$0")/people"

# The password of the demo's person $1, from examples/people.
password_of() { awk -v who="$1" '$1 == who { print $2 }' "$people"; }

say() { printf '\n\033[1m## %s\033[0m\n' "$*"; }
run() {
  printf '$ %s\n' "zqgroups $*"
  "$zq" "$@"
  local status=$?
  [ "$status" -eq 0 ] || printf '(exit %d)\n' "$status"
}
# run_list "LINE..." ARGS...: the lines, one a line, on the tool's stdin.
run_list() {
  local lines=$1
  shift
  printf '$ printf '"'"'%s\\n'"'"' | %s\n' "${lines// /\\n}" "zqgroups $*"
  printf '%s\n' $lines | "$zq" "$@"
  local status=$?
  [ "$status" -eq 0 ] || printf '(exit %d)\n' "$status"
}

say "A group, as the directory has it"
run group show ENGINEERING

say "Its eventual members: its own and those of every group below it"
run group members ENGINEERING --eventual

say "Why is Bob Jones a member of ENGINEERING? Every path, shortest first"
run why BJONES ENGINEERING

say "Jane Smith, a contact of PLATFORM, adds Alice Jones to it"
ZQGROUPS_PASSWORD=$(password_of JSMITH)
export ZQGROUPS_PASSWORD
run member add PLATFORM AJONES --as JSMITH

say "The change reaches every group above PLATFORM ..."
run group members ENGINEERING --eventual
run why AJONES ENGINEERING

say "... and the change log, kept in the directory"
run log PLATFORM

say "Bob Jones may not change ENGINEERING's owners: refused, with the reason"
ZQGROUPS_PASSWORD=$(password_of BJONES)
run owner add ENGINEERING BJONES --as BJONES

say "A dry run: every check, and the record that would be sent; nothing is"
ZQGROUPS_PASSWORD=$(password_of JSMITH)
run subgroup add ENGINEERING EMPTY --as JSMITH --dry-run
run group subgroups ENGINEERING

say "A list kept elsewhere: what would make PLATFORM's members exactly it"
run_list "BJONES JSMITH" member sync PLATFORM --file - --dry-run --as JSMITH

say "The hierarchy as a picture: below ENGINEERING, and above DIAMOND_A"
run group tree ENGINEERING
run group tree DIAMOND_A --up

say "Scripts read JSON"
run --json request 1
