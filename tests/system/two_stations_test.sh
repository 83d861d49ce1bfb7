#!/usr/bin/env bash
# Two QRVW stations in real time, as a user runs them between two machines:
# each in its own directory with a setup file written by qrv-setup, each on a
# virtual modem that takes calls on 127.0.0.1 and dials through a phonebook
# naming the other. Station north queues an upload and a download request
# with qrv-msg; station south keeps the wanted file in its mailbox for a user
# it lists. Both messages go out in one queue scan of north, one call after
# the other, so the two stations never dial each other at the same time.
#
# The test then checks with the tools what a user would look at: the incoming
# files on both sides (content byte for byte, reception marks, labels), the
# logs, and that the queue is empty; and that both stations stop cleanly on
# SIGTERM (status 0, so a sanitizer build also passes its exit checks).
#
# usage: two_stations_test.sh QRVW QRV_SETUP QRV_MSG
set -uo pipefail

qrvw=$1
setup_tool=$2
msg_tool=$3

# The answering station sends ATA, waits 18 ticks (about 1 s) and then drains
# what the modem said before it reads the CONNECT message, so the modem's
# handshake must take clearly longer than that second. 2 s leaves a second of
# margin on a loaded machine and is still shorter than the 3 s default.
handshake_ms=2000
# Everything below is bounded: the exchange normally ends about 75 s after the
# stations start (the first new-files scan comes about 15 s after start-up).
exchange_limit_s=240
start_limit_s=20
stop_limit_s=30
# The stations can never outlive the test by much, even if the test itself
# is killed before its trap runs.
station_limit_s=$((exchange_limit_s + start_limit_s + stop_limit_s + 60))

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-system.XXXXXX") || exit 1
# shellcheck source=stations.sh
. "$(dirname "$0")/stations.sh"

# The two stations' directories, setup files, user file and mailbox.
# North's port is slower than the line (9600 against the modems' 14400), as
# the operator of a slow serial port may leave it: it works, and qrvw says
# that the port holds the calls back. South's is faster than the line.
mkdir "$work/north" "$work/south"
declare -A rate=([north]=9600 [south]=38400)
for name in north south; do
  "$setup_tool" write --dir "$work/$name" --port 1 --rate "${rate[$name]}" >/dev/null ||
    fail "qrv-setup write for $name"
  # Empty until the ports are known: a modem refuses a phonebook that is not
  # there.
  : >"$work/$name/phonebook"
done
"$msg_tool" --dir "$work/south" user add ALICE >/dev/null || fail "qrv-msg user add"

# Contents that a line protocol could mangle: every byte value, the modem's
# escape sequence, telnet's IAC, and lengths that are not whole records.
{
  for _ in $(seq 20); do printf "$(printf '\\%03o' $(seq 0 255))"; done
  printf '+++ATH0\r\n\377\377 end of the upload\n'
} >"$work/upload.bin"
{
  for round in $(seq 30); do
    printf 'bulletin line %d\r\n' "$round"
    printf "$(printf '\\%03o' $(seq 255 -1 0))"
  done
} >"$work/REPORT.BIN"
"$msg_tool" --dir "$work/south" mailbox put "$work/REPORT.BIN" >/dev/null ||
  fail "qrv-msg mailbox put"

start_station north
start_station south
north_port=$(listen_port north) || exit 1
south_port=$(listen_port south) || exit 1
echo "2 = 127.0.0.1:$south_port" >"$work/north/phonebook"
echo "1 = 127.0.0.1:$north_port" >"$work/south/phonebook"

# Queue only now that the phonebooks exist, so no attempt is lost on a number
# that leads nowhere.
"$msg_tool" --dir "$work/north" upload --number 2 --label upload.bin "$work/upload.bin" >/dev/null ||
  fail "qrv-msg upload"
"$msg_tool" --dir "$work/north" download --number 2 --user ALICE --file REPORT.BIN >/dev/null ||
  fail "qrv-msg download"
queued=$("$msg_tool" --dir "$work/north" list)
[ "$(grep -c 'new-files scan' <<<"$queued")" -eq 2 ] ||
  fail "both messages should wait for the next new-files scan: $queued"

# Done when north's queue is empty (it deletes a message only after the call
# is logged) and south has logged the download it served.
# Meanwhile qrv-msg status is to see north running, and in its call to 2.
started=$SECONDS
seen_running="" seen_call=""
while :; do
  for name in north south; do
    kill -0 "${pid[$name]}" 2>/dev/null || fail "$name ended during the exchange"
  done
  north_status=$("$msg_tool" --dir "$work/north" status) || fail "qrv-msg status"
  grep -q '^station    running (process ' <<<"$north_status" && seen_running=yes
  grep -q '^now        in a call to 2 since ' <<<"$north_status" && seen_call=yes
  if [ "$("$msg_tool" --dir "$work/north" list)" = "queue is empty" ] &&
    [ -s "$work/south/mailbox.log" ]; then
    break
  fi
  [ $((SECONDS - started)) -lt "$exchange_limit_s" ] ||
    fail "the exchange did not end within $exchange_limit_s s"
  sleep 1
done
echo "exchange done after $((SECONDS - started)) s"
[ -n "$seen_running" ] || fail "qrv-msg status never saw north running:"$'\n'"$north_status"
[ -n "$seen_call" ] || fail "qrv-msg status never saw north's call:"$'\n'"$north_status"

# Each side received exactly one file: nothing was sent twice.
[ "$(incoming south)" = I0000 ] || fail "south's incoming files: $(incoming south)"
[ "$(incoming north)" = I0000 ] || fail "north's incoming files: $(incoming north)"

"$msg_tool" --dir "$work/south" show --content I0000 >"$work/south-content" ||
  fail "qrv-msg show --content on south"
cmp "$work/upload.bin" "$work/south-content" || fail "the uploaded content changed on the way"
"$msg_tool" --dir "$work/north" show --content I0000 >"$work/north-content" ||
  fail "qrv-msg show --content on north"
cmp "$work/REPORT.BIN" "$work/north-content" || fail "the downloaded content changed on the way"

expect() {  # expect WHAT TEXT REGEX...: every regex matches a line of TEXT
  local what=$1 text=$2
  shift 2
  for regex in "$@"; do
    grep -Eq -- "$regex" <<<"$text" || fail "$what: no line matches '$regex' in:"$'\n'"$text"
  done
}

expect "south's incoming file" "$("$msg_tool" --dir "$work/south" show I0000)" \
  '^attempt_state +0x01 +\(reception mark 1: received from a caller' \
  '^log_label +"upload\.bin +"$' '^phone_number +"2 +"$'
expect "north's incoming file" "$("$msg_tool" --dir "$work/north" show I0000)" \
  '^attempt_state +0x03 +\(reception mark 3: received in answer' \
  '^log_label +"REPORT\.BIN +"$'

send_log=$("$msg_tool" --dir "$work/north" log send) || fail "qrv-msg log send"
[ "$(wc -l <<<"$send_log")" -eq 3 ] || fail "north's send.log should hold two calls:"$'\n'"$send_log"
expect "north's send.log" "$send_log" \
  ' ->  OK +2 +[0-9]{2}:[0-9]{2} +upload\.bin$' \
  ' <-  OK +2 +[0-9]{2}:[0-9]{2} +REPORT\.BIN$'
expect "south's mailbox.log" "$("$msg_tool" --dir "$work/south" log mailbox)" \
  ' ALICE +REPORT\.BIN$'
[ "$("$msg_tool" --dir "$work/south" log send)" = "send.log has no records" ] ||
  fail "south called out"
[ "$("$msg_tool" --dir "$work/north" list)" = "queue is empty" ] || fail "north's queue"
[ "$("$msg_tool" --dir "$work/south" list)" = "queue is empty" ] || fail "south's queue"

# The consoles go to files, so they come as log lines: each behind its time
# stamp, the block counts of a transfer once a window, no CR anywhere.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
for name in north south; do
  expect "$name's console" "$(cat "$work/$name.console")" \
    "${stamp}Successful transmission of [0-9]+ blocks" \
    "${stamp}EOT received, transfer completed\."
  grep -q $'\r' "$work/$name.console" && fail "$name's console holds a CR"
  unstamped=$(grep -Ev "$stamp" "$work/$name.console")
  [ -z "$unstamped" ] || fail "$name's console: lines without a time stamp:"$'\n'"$unstamped"
done
# South's download of 67 blocks: the count at its window end and at the end.
[ "$(grep -cE "${stamp}(48|67)$" "$work/south.console")" -eq 2 ] ||
  fail "south's console: a count line at each window end, once:"$'\n'"$(cat "$work/south.console")"

# South logged both calls it answered; north, which answered none, has no
# calls log.
calls=$(cat "$work/south/qrvw-calls.log")
[ "$(wc -l <<<"$calls")" -eq 2 ] || fail "south's calls log should hold two calls:"$'\n'"$calls"
expect "south's calls log" "$calls" \
  '^[-0-9]{10} [:0-9]{8} seconds=[0-9]+ rate=14400 request=upload file=I0000 result=received blocks=[0-9]+$' \
  '^[-0-9]{10} [:0-9]{8} seconds=[0-9]+ rate=14400 request=download user=alice file=report\.bin result=served blocks=[0-9]+$'
[ -e "$work/north/qrvw-calls.log" ] && fail "north answered no call, but has a calls log"

# North's port is slower than its calls: said once, on standard error.
warning="qrvw: Com1: the call connected at 14400 bit/s but the port runs at 9600 bit/s; set the setup's rate to 38400 or use option b"
[ "$(grep -cxF "$warning" "$work/north.err")" -eq 1 ] ||
  fail "north's standard error should warn once of the slow port:"$'\n'"$(cat "$work/north.err")"
grep -q "the port runs at" "$work/south.err" && fail "south's port is fast enough: $(cat "$work/south.err")"

# Both stop on SIGTERM, as from a closed window, with status 0.
for name in north south; do
  # The signal goes to qrvw itself, once: signalling timeout(1) would pass
  # it on to qrvw and to its whole process group, so qrvw could see it
  # twice and take the second as "end at once".
  pkill -TERM -P "${pid[$name]}" 2>/dev/null || kill -TERM "${pid[$name]}" 2>/dev/null
done
for name in north south; do
  for _ in $(seq $((stop_limit_s * 10))); do
    kill -0 "${pid[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "${pid[$name]}" 2>/dev/null && fail "$name did not stop within $stop_limit_s s of SIGTERM"
  wait "${pid[$name]}"
  status=$?
  unset "pid[$name]"
  [ "$status" -eq 0 ] || fail "$name ended with status $status"
  # (North may still be in its last call: it deletes the delivered file a
  # moment before the call ends, with the modem's profile put back.)
  grep -qE '^qrvw: SIGTERM: stopping( once the call in progress has ended .*)?$' "$work/$name.err" ||
    fail "$name did not say that it stops: $(cat "$work/$name.err")"
done
expect "north's status after the stop" "$("$msg_tool" --dir "$work/north" status)" \
  '^station    not running; the last station here stopped at '
echo "two stations: upload and download delivered, logged and checked"
