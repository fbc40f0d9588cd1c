#!/usr/bin/env bash
# The README shows what scripts/demo.sh prints: runs the demo with this
# build's quillo and compares its output, from the command line on, with the
# README's copy. The port, the date, the message ID and so the size announced
# with MAIL FROM differ from run to run.
#
#   demo_test.sh SOURCE_DIR QUILLO_BINARY
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

QUILLO_DEMO_BINARY=$2 bash "$source/scripts/demo.sh" >"$work/printed" 2>&1 ||
  { echo "scripts/demo.sh failed:"; cat "$work/printed"; exit 1; }
mask() {
  sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/; s/"SIZE=[0-9]+"/"SIZE=N"/' |
    sed -E 's/^Date: .*/Date: DATE/; s/^Message-ID: .*/Message-ID: ID/'
}
sed -n '/^\$ quillo /,$p' "$work/printed" | mask >"$work/demo"
# The README's copy: the fenced block that begins with the command line.
awk '/^\$ quillo /{inside=1} inside && /^```/{exit} inside' "$source/README.md" | mask >"$work/readme"
[ -s "$work/readme" ] || { echo "README.md: no block beginning with '\$ quillo '"; exit 1; }
if ! diff "$work/readme" "$work/demo" >"$work/diff"; then
  echo "the README's demo output (<) differs from what scripts/demo.sh prints (>):"
  cat "$work/diff"
  exit 1
fi
echo "README's demo output: as scripts/demo.sh prints it"
