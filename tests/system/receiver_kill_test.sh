#!/usr/bin/env bash
# The receiving station killed in the middle of an upload, as a crash or a
# power cut stops it: real qrvw processes on virtual modems over 127.0.0.1, as
# in two_stations_test.sh. Several pairs of stations run side by side (a call
# takes some 40 s to set up, so pairs in turn would take minutes): in each,
# station north queues one upload for station south, and once south receives
# and a random part of the transfer has passed, south is killed with SIGKILL,
# and north too, so that the message goes again at north's next start rather
# than after its time-outs and the slow retry of a failed message. Then:
#
#  - no file under an incoming name ("I" and four digits) is partial: each one
#    is the whole message, stamped as received (a kill after the final ACK
#    may leave one, and the message then arrives twice, both times whole);
#  - once restarted, south has removed the partial file of the reception it
#    cut short;
#  - the message arrives whole, and no partial file is left.
#
# The kill moments come from a seed, printed at the start; QRV_SEED=N runs the
# same moments again (the moments are repeated, the machine's timing is not).
#
# usage: receiver_kill_test.sh QRVW QRV_SETUP QRV_MSG
set -uo pipefail

qrvw=$1
setup_tool=$2
msg_tool=$3

handshake_ms=2000
pairs=3
# About 16 KB: 126 blocks, a transfer of about 12 s at 14400 bit/s. The kill
# comes up to this long after south has begun to receive.
message_bytes=16000
kill_window_ms=10000
# A start-up and a call take about 40 s (the modem start-up about 8 s, north's
# first new-files scan about 16 s after that, the call about 15 s).
step_limit_s=90
start_limit_s=20
station_limit_s=$((step_limit_s * 4))

seed=${QRV_SEED:-$((($(date +%s%N) / 1000) % 1000000))}
echo "seed $seed (QRV_SEED=$seed repeats the kill moments)"
RANDOM=$seed
declare -a kill_after_ms=()
for pair in $(seq "$pairs"); do
  kill_after_ms[$pair]=$(((RANDOM * 32768 + RANDOM) % kill_window_ms))
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-kill.XXXXXX") || exit 1
# shellcheck source=stations.sh
. "$(dirname "$0")/stations.sh"

head -c "$message_bytes" /dev/urandom >"$work/upload.bin"

# Waits until FILE holds TEXT more than COUNT times (the console of a
# restarted station keeps what it said before).
wait_for_text() {  # wait_for_text NAME FILE TEXT COUNT
  local name=$1 file=$2 text=$3 count=$4
  for _ in $(seq $((step_limit_s * 10))); do
    [ "$(grep -c -F -- "$text" "$file" 2>/dev/null)" -gt "$count" ] && return 0
    kill -0 "${pid[$name]}" 2>/dev/null || fail "$name ended while waiting for '$text'"
    sleep 0.1
  done
  fail "$name did not say '$text' within $step_limit_s s"
}

# One pair, in a subshell of its own: north$1 sends, south$1 is killed.
run_pair() {  # run_pair PAIR
  local pair=$1
  local north=north$pair south=south$pair
  trap 'for name in "${!pid[@]}"; do kill_station "$name"; done' EXIT

  # Every incoming file of south is the whole message, stamped.
  check_incoming_whole() {  # check_incoming_whole WHEN
    local file
    for file in $(incoming "$south"); do
      "$msg_tool" --dir "$work/$south" show --content "$file" >"$work/$south.content" 2>/dev/null
      cmp -s "$work/upload.bin" "$work/$south.content" ||
        fail "$south, $1: $file is not the whole message"
      "$msg_tool" --dir "$work/$south" show "$file" | grep -Eq '^attempt_state +0x01 ' ||
        fail "$south, $1: $file is not stamped as received"
    done
  }
  # Both started, each knowing the other's new port.
  start_both() {
    start_station "$north"
    start_station "$south"
    local north_port south_port
    north_port=$(listen_port "$north") || exit 1
    south_port=$(listen_port "$south") || exit 1
    echo "2 = 127.0.0.1:$south_port" >"$work/$north/phonebook"
    echo "1 = 127.0.0.1:$north_port" >"$work/$south/phonebook"
  }
  delivered() {
    [ "$("$msg_tool" --dir "$work/$north" list)" = "queue is empty" ]
  }

  mkdir "$work/$north" "$work/$south"
  for name in "$north" "$south"; do
    # The port at 19200 bit/s lets the modems connect at 14400 (window 48).
    "$setup_tool" write --dir "$work/$name" --port 1 --rate 19200 >/dev/null ||
      fail "qrv-setup write for $name"
  done
  start_both
  "$msg_tool" --dir "$work/$north" upload --number 2 --label upload.bin "$work/upload.bin" \
    >/dev/null || fail "qrv-msg upload for $north"

  wait_for_text "$south" "$work/$south.console" "Receiving." 0
  local delay_ms=${kill_after_ms[$pair]}
  sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  kill_station "$south"
  kill_station "$north"
  echo "$south killed ${delay_ms} ms into its reception; its files: $(ls "$work/$south" | tr '\n' ' ')"
  check_incoming_whole "after the kill"

  if ! delivered; then
    local ready
    ready=$(grep -c -F "Modem ready." "$work/$south.console")
    start_both
    wait_for_text "$south" "$work/$south.console" "Modem ready." "$ready"
    [ -e "$work/$south/INCOMING.TMP" ] && fail "$south: the start-up left the partial file"
    check_incoming_whole "after the start-up"
    local started=$SECONDS
    until delivered; do
      for name in "$north" "$south"; do
        kill -0 "${pid[$name]}" 2>/dev/null || fail "$name ended during the delivery"
      done
      [ $((SECONDS - started)) -lt "$step_limit_s" ] ||
        fail "$north: the message was not delivered within $step_limit_s s of the restart"
      sleep 1
    done
  fi
  # North deletes its message after the call; south has kept it by then.
  [ -n "$(incoming "$south")" ] || fail "$south: delivered, but no incoming file"
  check_incoming_whole "after the delivery"
  [ -e "$work/$south/INCOMING.TMP" ] && fail "$south: a partial file is left after the delivery"
  echo "$south: delivered whole as $(incoming "$south" | tr '\n' ' ')"
}

declare -A pair_pid=()
for pair in $(seq "$pairs"); do
  (run_pair "$pair") &
  pair_pid[$pair]=$!
done
status=0
for pair in $(seq "$pairs"); do
  wait "${pair_pid[$pair]}" || status=1
done
[ "$status" -eq 0 ] || fail "a pair failed (see above)"
echo "receiver killed in $pairs pairs: nothing partial under an incoming name, every message whole"
