#!/usr/bin/env bash
# The demo as a user runs it (`./qrv demo`, headless): it ends well, and its
# terminal output is readable: every line of the stations' consoles carries
# its station's prefix, no CR overwrites one, and the block counts come as
# lines of their own.
#
# usage: demo_test.sh DEMO_SH BUILD_DIR
set -uo pipefail

demo=$1
build=$2
out=$(mktemp "${TMPDIR:-/tmp}/qrv-demo-test.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- the demo's output ----" >&2
  cat -v "$out" >&2
  exit 1
}

DEMO_HEADLESS=1 timeout 300 bash "$demo" "$build" >"$out" 2>&1
status=$?
# The stations' directories stay for a look; this test removes them.
run=$(sed -n 's/^QRV demo: two stations on this machine, in //p' "$out")
[ -n "$run" ] && [ -d "$run" ] && rm -rf "$run"
[ "$status" -eq 0 ] || fail "the demo ended with status $status"

grep -q $'\r' "$out" && fail "a CR in the output"
# The consoles run from the wait for the scan to the end of the exchange.
consoles=$(sed -n '/^== Waiting for north.s next queue scan/,/^== Done after/p' "$out" | sed '1d;$d')
[ -n "$consoles" ] || fail "no console lines"
unprefixed=$(grep -Ev '^(north|south) \| ' <<<"$consoles" | grep -v '^$')
[ -z "$unprefixed" ] || fail "console lines without their station's prefix:"$'\n'"$unprefixed"
for regex in \
  '^north \| [0-9:]{8} Successful transmission of [0-9]+ blocks$' \
  '^south \| [0-9:]{8} Successful reception of [0-9]+ blocks\.$' \
  '^south \| [0-9:]{8} [0-9]+$' \
  '^north \| [0-9:]{8} EOT received, transfer completed\.$'; do
  grep -Eq "$regex" <<<"$consoles" || fail "no console line matches '$regex'"
done
grep -Eq 'request=upload file=I0000 result=received' "$out" || fail "south's calls log not shown"
grep -q '^== Done after ' "$out" || fail "the demo did not say it was done"
echo "demo: ends well, every console line prefixed"
