#!/usr/bin/env bash
# The demo as a user runs it (`./qrv demo`, headless): it ends well, every
# file arrives byte for byte both ways, and its terminal output is readable:
# every line of the stations' consoles and of QRVR's DOS screens carries its
# station's prefix, no CR overwrites one, and the block counts come as lines
# of their own.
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

DEMO_HEADLESS=1 timeout 330 bash "$demo" "$build" >"$out" 2>&1
status=$?
# The stations' directories stay for a look; this test removes them.
run=$(sed -n 's/^QRV demo: .* on this machine, in //p' "$out")
[ -n "$run" ] && [ -d "$run" ] && rm -rf "$run"
[ "$status" -eq 0 ] || fail "the demo ended with status $status"

grep -q $'\r' "$out" && fail "a CR in the output"
# Between its headers the demo shows only the stations' lines: north's
# console, and south's DOS screens and modem.
section() {  # section FIRST_HEADER LAST_HEADER: the lines between them
  sed -n "/^== $1/,/^== $2/p" "$out" | sed '1d;$d'
}
consoles=$(section "Waiting for QRVR's modem start-up" "Queueing on north"
  section "Waiting for north's next queue scan" "Ending DOSAID WATCH")
[ -n "$consoles" ] || fail "no console lines"
unprefixed=$(grep -Ev '^(north|south) \| ' <<<"$consoles" | grep -v '^$')
[ -z "$unprefixed" ] || fail "console lines without their station's prefix:"$'\n'"$unprefixed"
for regex in \
  '^north \| [0-9:]{8} Successful transmission of [0-9]+ blocks$' \
  '^north \| [0-9:]{8} Successful reception of [0-9]+ blocks\.$' \
  '^north \| [0-9:]{8} [0-9]+$' \
  '^north \| [0-9:]{8} EOT received, transfer completed\.$' \
  "^south \| [0-9:]{8} The DOS screen after QRVR's installation" \
  '^south \|   QRV Communication Manager$' \
  "^south \| [0-9:]{8} QRVR's window as it closed" \
  '^south \|    QRV COMMUNICATION MANAGER' \
  '^south \|   .*Modem ready\. ' \
  '^south \|   .*Hangup successful\. '; do
  grep -Eq "$regex" <<<"$consoles" || fail "no console line matches '$regex'"
done
[ "$(grep -c '^south | [0-9:]\{8\} QRVR.s window as it closed' <<<"$consoles")" -ge 3 ] ||
  fail "fewer than three of QRVR's windows (its start-up and two sides of calls)"
grep -q '^south |   Resident QRV has been removed from memory\.$' "$out" ||
  fail "the DOS screen at the end does not show QRVR's removal"
[ "$(grep -c '^-> arrived byte for byte' "$out")" -eq 4 ] || fail "not all four files byte for byte"
grep -q '^All 4 files arrived byte for byte, both ways\.$' "$out" || fail "no final verdict"
grep -Eq 'request=upload file=I0000 result=received' "$out" || fail "north's calls log not shown"
grep -Eq 'request=download user=bob file=news.txt result=served' "$out" ||
  fail "north's calls log does not show the download it served"
grep -q '^== Done after ' "$out" || fail "the demo did not say it was done"
echo "demo: ends well, every file byte for byte, every console line prefixed"
