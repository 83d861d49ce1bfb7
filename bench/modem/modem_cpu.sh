#!/usr/bin/env bash
# The CPU a real-time transfer costs each station: two QRVW processes on this
# machine, each on its virtual modem taking calls on 127.0.0.1 and dialling
# the other through its phonebook, as two_stations_test.sh runs them. North
# queues one upload of random bytes with qrv-msg; the script samples both
# processes' CPU time (user + system, from /proc) when north's console says
# "Connect" and again when it says "Successful transmission", and prints CPU
# seconds per MB of content for the sender and for the receiver.
#
# It prints figures and never fails on time. QRV_BENCH_KB (default 256) sets
# the upload's size, QRV_BENCH_RATE (default 14400, the modem's own default)
# the line rate; the stations' port runs at 38400, above every line rate.
#
# usage: modem_cpu.sh QRVW QRV_SETUP QRV_MSG
set -uo pipefail

qrvw=$1
setup_tool=$2
msg_tool=$3
kib=${QRV_BENCH_KB:-256}
rate=${QRV_BENCH_RATE:-14400}
# The answering station drains the modem for about a second after ATA.
handshake_ms=2000
start_limit_s=20
# The line time of the upload, twice, and the first queue scan.
transfer_limit_s=$((kib * 1024 * 10 * 2 / rate + 60))

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-bench-cpu.XXXXXX") || exit 1
declare -A pid=()

cleanup() {
  # At the end nothing more is to be said: the shell's "Killed" notice of
  # each station stopped here goes nowhere.
  exec 2>/dev/null
  for name in "${!pid[@]}"; do kill -KILL "${pid[$name]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

give_up() {
  echo "modem cpu: $*; no figures" >&2
  for name in north south; do
    echo "---- $name ----" >&2
    tail -n 20 "$work/$name.console" "$work/$name.err" >&2 2>/dev/null
  done
  exit 0
}

# Jiffies of user and system time of a process.
cpu_ticks() {  # cpu_ticks PID
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The command name in parentheses may hold blanks: fields count after it.
  rest=${stat##*) }
  set -- $rest
  echo $((${12} + ${13}))
}

mkdir "$work/north" "$work/south"
for name in north south; do
  "$setup_tool" write --dir "$work/$name" --port 1 --rate 38400 >/dev/null ||
    give_up "qrv-setup write failed"
  : >"$work/$name/phonebook"
done
head -c $((kib * 1024)) /dev/urandom >"$work/upload.bin"

for name in north south; do
  (cd "$work/$name" &&
    exec "$qrvw" --headless \
      "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=$handshake_ms,rate=$rate") \
    >"$work/$name.console" 2>"$work/$name.err" &
  pid[$name]=$!
done

declare -A port=()
for name in north south; do
  for _ in $(seq $((start_limit_s * 10))); do
    port[$name]=$(sed -n 's/^qrvw: Com1 takes calls on port \([0-9]*\)$/\1/p' "$work/$name.err")
    [ -n "${port[$name]}" ] && break
    sleep 0.1
  done
  [ -n "${port[$name]}" ] || give_up "$name did not start"
done
echo "2 = 127.0.0.1:${port[south]}" >"$work/north/phonebook"
echo "1 = 127.0.0.1:${port[north]}" >"$work/south/phonebook"
"$msg_tool" --dir "$work/north" upload --number 2 --label bench "$work/upload.bin" >/dev/null ||
  give_up "qrv-msg upload failed"

# Waits until north's console has a line starting with TEXT (behind the time
# stamp qrvw puts on each line when its output is no terminal).
wait_for_console() {  # wait_for_console TEXT LIMIT_S
  local started=$SECONDS
  until grep -Eq "^([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} )?$1" "$work/north.console"; do
    for name in north south; do
      kill -0 "${pid[$name]}" 2>/dev/null || give_up "$name ended"
    done
    [ $((SECONDS - started)) -lt "$2" ] || give_up "no \"$1\" within $2 s"
    sleep 0.1
  done
}

wait_for_console "Connect" 120
start_ns=$(date +%s%N)
north_start=$(cpu_ticks "${pid[north]}") || give_up "north ended"
south_start=$(cpu_ticks "${pid[south]}") || give_up "south ended"
wait_for_console "Successful transmission" "$transfer_limit_s"
end_ns=$(date +%s%N)
north_end=$(cpu_ticks "${pid[north]}") || give_up "north ended"
south_end=$(cpu_ticks "${pid[south]}") || give_up "south ended"

awk -v kib="$kib" -v rate="$rate" -v hz="$(getconf CLK_TCK)" \
  -v ns=$((end_ns - start_ns)) -v sender=$((north_end - north_start)) \
  -v receiver=$((south_end - south_start)) 'BEGIN {
  mb = kib * 1024 / 1e6
  seconds = ns / 1e9
  printf "%d KiB upload at %d bit/s between two qrvw over TCP on 127.0.0.1: %.1f s", kib, rate, seconds
  printf " (%.3f of the line'"'"'s byte rate)\n", kib * 1024 / seconds / (rate / 10)
  printf "  sender    %6.2f CPU s per MB  (%.2f CPU s)\n", sender / hz / mb, sender / hz
  printf "  receiver  %6.2f CPU s per MB  (%.2f CPU s)\n", receiver / hz / mb, receiver / hz
}'
