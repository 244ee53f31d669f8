#!/usr/bin/env bash
# Every directory fixture the project ships, loaded into a sandbox and read
# by `zqadmind --check`: a fixture whose derived data disagrees with its facts
# fails the run. damaged.ldif disagrees on purpose (the tests of reads on a
# damaged directory load it) and must show its findings.
#
# usage: scripts/check-fixtures.sh SANDBOX ZQADMIND
set -euo pipefail
cd "$(dirname "$0")/.."
sandbox=$1
zqadmind=$2
work="$PWD/build/fixture-check"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
( umask 077 && echo secret > "$work/password" )
check() {
  tests/harness/netns-run tests/fixtures/hosts "$sandbox" "$@" -- \
    "$zqadmind" --check --ldap-uri ldap://127.0.0.1:389/ --bind-dn cn=admin,o=KESTRA \
    --bind-password-file "$work/password"
}
for fixture in tests/fixtures/organisation.ldif tests/fixtures/consistent.ldif; do
  echo "fixture $fixture:"
  check --ldif "$fixture"
done
echo "fixture tests/fixtures/damaged.ldif (damaged on purpose):"
if check --ldif tests/fixtures/organisation.ldif --ldif tests/fixtures/damaged.ldif > "$work/damaged.txt"; then
  echo "damaged.ldif shows no finding" >&2
  exit 1
fi
cat "$work/damaged.txt"
