#!/usr/bin/env bash
# Runs every ```sh block of README.md, in order, as one script inside a
# sandbox (a directory and its administration server on a private
# loopback), so the README cannot drift from what a newcomer types.
# Blocks that call ./run are what CI itself runs and are left out.
#
# usage: scripts/check-readme.sh SANDBOX   (the zq-sandbox binary)
set -euo pipefail
cd "$(dirname "$0")/.."
sandbox=$1
script=$(mktemp)
trap 'rm -f "$script"' EXIT
{
  echo 'set -euxo pipefail'
  awk '
    /^```sh$/ { inside = 1; block = ""; next }
    /^```/ && inside { inside = 0; if (block !~ /\.\/run /) printf "%s", block; next }
    inside { block = block $0 "\n" }
  ' README.md
} > "$script"
echo "README: $(grep -c '' "$script") lines of commands"
tests/harness/netns-run tests/fixtures/hosts "$sandbox" -- bash "$script"
