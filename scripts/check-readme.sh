#!/usr/bin/env bash
# Runs every ```sh block of README.md, in order, as one script inside a
# sandbox (a directory and its administration server on a private
# loopback), so the README cannot drift from what a newcomer types.
# Blocks that call ./run are what CI itself runs and are left out.
#
# Nothing is left outside the build tree: the blocks run with a HOME and a
# temporary directory of their own under build/readme, and the paths they
# name (/opt/zqgroups, /tmp/...) are moved there; all of it is removed
# afterwards.
#
# usage: scripts/check-readme.sh SANDBOX   (the zq-sandbox binary)
set -euo pipefail
cd "$(dirname "$0")/.."
sandbox=$1
work="$PWD/build/readme"
rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/opt"
trap 'rm -rf "$work"' EXIT
script="$work/readme.sh"
{
  echo 'set -euxo pipefail'
  awk '
    /^```sh$/ { inside = 1; block = ""; next }
    /^```/ && inside { inside = 0; if (block !~ /\.\/run /) printf "%s", block; next }
    inside { block = block $0 "\n" }
  ' README.md | sed -e "s|/opt/zqgroups|$work/opt/zqgroups|g" -e "s|/tmp/|$work/tmp/|g"
} > "$script"
echo "README: $(grep -c '' "$script") lines of commands"
HOME="$work/home" TMPDIR="$work/tmp" tests/harness/netns-run tests/fixtures/hosts "$sandbox" -- bash "$script"
