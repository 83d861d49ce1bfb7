#!/usr/bin/env bash
# The demonstration behind `./qrv demo`: two QRVW stations on this machine do
# a station's job in real time, on virtual modems that talk over 127.0.0.1.
#
#   station north (phone number 1) queues an upload of a short note and a
#   download request for BULLETIN.TXT;
#   station south (phone number 2) keeps BULLETIN.TXT in its mailbox for the
#   user ALICE.
#
# Both consoles are shown while they work: as windows when there is a display
# (and DEMO_HEADLESS is not set), and always as text in this terminal, each
# line prefixed with the station's name. The stations' standard output is a
# pipe here, so qrvw writes its console as log lines (a transfer's block count
# once a window, no CR that would overwrite the prefix); the demo shows them
# with the time of day and without the date. The demo ends with what was
# delivered and where, and leaves the stations' directories for a look.
#
# usage: demo.sh BUILD_DIR   (the build tree with qrvw, qrv-setup, qrv-msg)
set -uo pipefail

build=${1:?usage: demo.sh BUILD_DIR}
qrvw=$build/win/qrvw
setup_tool=$build/tools/qrv-setup/qrv-setup
msg_tool=$build/tools/qrv-msg/qrv-msg
for program in "$qrvw" "$setup_tool" "$msg_tool"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done

# The answering station drains the modem for about a second after ATA before
# it reads CONNECT, so the virtual modem's handshake must be longer than that.
handshake_ms=2000
exchange_limit_s=150
stop_limit_s=20

run=$(mktemp -d "${TMPDIR:-/tmp}/qrv-demo.XXXXXX") || exit 1
declare -A pid=()

say() { printf '\n== %s\n' "$*"; }
# Shows a tool's command line as the user would type it in the station's
# directory, then runs it there.
in_station() {  # in_station NAME PROGRAM ARGS...
  local name=$1 program=$2
  shift 2
  echo "$name\$ $(basename "$program") $*"
  (cd "$run/$name" && "$program" "$@")
}

stop_stations() {
  for name in "${!pid[@]}"; do
    # The signal goes to qrvw itself, once: signalling timeout(1) would pass
    # it on to qrvw and to its whole process group, so qrvw could see it
    # twice and take the second as "end at once".
    pkill -TERM -P "${pid[$name]}" 2>/dev/null || kill -TERM "${pid[$name]}" 2>/dev/null
  done
  for name in "${!pid[@]}"; do
    for _ in $(seq $((stop_limit_s * 10))); do
      kill -0 "${pid[$name]}" 2>/dev/null || break
      sleep 0.1
    done
    # Each station runs under timeout(1), which leads its own process group.
    kill -KILL -- "-${pid[$name]}" 2>/dev/null || kill -KILL "${pid[$name]}" 2>/dev/null
    unset "pid[$name]"
  done
  wait 2>/dev/null
}
trap stop_stations EXIT
trap 'exit 130' INT TERM

echo "QRV demo: two stations on this machine, in $run"

say "Setting up station north (phone number 1) and station south (phone number 2)"
mkdir "$run/north" "$run/south"
# The port at 38400 bit/s, faster than the modems' 14400 (see the README).
in_station north "$setup_tool" write --port 1 --rate 38400 || exit 1
in_station south "$setup_tool" write --port 1 --rate 38400 | head -n 1
[ -s "$run/south/setup" ] || exit 1
cat >"$run/BULLETIN.TXT" <<'EOF'
QRV BULLETIN
============
This file waits in station south's mailbox. Station north asked for it with
a download request; south checked the request (check value, user ALICE in
its user file, a message file in mailbox\) and sent it with the QRV block
protocol, 128 bytes a block, in windows chosen from the connection speed.

EOF
for line in $(seq 1 40); do
  printf 'Line %02d of the bulletin: the quick brown fox jumps over the lazy dog.\n' "$line"
done >>"$run/BULLETIN.TXT"
in_station south "$msg_tool" user add ALICE || exit 1
in_station south "$msg_tool" mailbox put ../BULLETIN.TXT || exit 1

say "Starting both stations (their consoles follow, prefixed with the station's name)"
# The phonebooks stay empty until the ports are known (a modem refuses a
# phonebook that is not there).
for name in north south; do : >"$run/$name/phonebook"; done
display_option=--headless
if [ -n "${DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  display_option=
  echo "display $DISPLAY: each station also opens its window"
fi
for name in north south; do
  (cd "$run/$name" &&
    exec timeout -k 5 $((exchange_limit_s + 60)) "$qrvw" $display_option \
      "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=$handshake_ms") \
    > >(tee "$run/$name.console" | sed -u -E "/^\$/d; s/^[0-9]{4}-[0-9]{2}-[0-9]{2} //; s/^/$name | /; s/\r/\n$name | /g") \
    2> >(tee "$run/$name.err" | sed -u "s/^/$name | /" >&2) &
  pid[$name]=$!
done

# The listeners pick free ports; the phonebooks are written once they are known.
declare -A port=()
for name in north south; do
  for _ in $(seq 100); do
    port[$name]=$(sed -n 's/^qrvw: Com1 takes calls on port \([0-9]*\)$/\1/p' "$run/$name.err" 2>/dev/null)
    [ -n "${port[$name]}" ] && break
    sleep 0.1
  done
  [ -n "${port[$name]}" ] || { echo "demo: station $name did not start" >&2; exit 1; }
done
echo "2 = 127.0.0.1:${port[south]}" >"$run/north/phonebook"
echo "1 = 127.0.0.1:${port[north]}" >"$run/south/phonebook"
say "Phonebooks: north dials 2 at 127.0.0.1:${port[south]}, south dials 1 at 127.0.0.1:${port[north]}"

say "Queueing on north: an upload to 2 and a download request for BULLETIN.TXT from 2"
cat >"$run/note.txt" <<EOF
Hello south, this is north.
This note was queued with qrv-msg at $(date '+%Y-%m-%d %H:%M:%S') and carried
by the QRV block protocol over two virtual modems.
EOF
in_station north "$msg_tool" upload --number 2 --label note ../note.txt || exit 1
in_station north "$msg_tool" download --number 2 --user ALICE --file BULLETIN.TXT || exit 1
in_station north "$msg_tool" list || exit 1
say "Waiting for north's next queue scan (about 15 s after start-up), then two calls"

started=$SECONDS
while :; do
  for name in north south; do
    kill -0 "${pid[$name]}" 2>/dev/null || { echo "demo: station $name ended" >&2; exit 1; }
  done
  if [ "$(cd "$run/north" && "$msg_tool" list)" = "queue is empty" ] &&
    [ -s "$run/south/mailbox.log" ]; then
    break
  fi
  if [ $((SECONDS - started)) -ge "$exchange_limit_s" ]; then
    echo "demo: the exchange did not end within $exchange_limit_s s" >&2
    exit 1
  fi
  sleep 1
done
sleep 2  # the last hangup's console lines
stop_stations

say "Done after $((SECONDS - started)) s. Delivered:"
echo "$run/south/I0000: north's upload, received by south"
in_station south "$msg_tool" show I0000
in_station south "$msg_tool" show --content I0000
echo
echo "$run/north/I0000: BULLETIN.TXT from south's mailbox, received by north"
in_station north "$msg_tool" show I0000
in_station north "$msg_tool" show --content I0000 | head -n 8
echo "..."
say "The logs"
in_station north "$msg_tool" log send
in_station south "$msg_tool" log mailbox
in_station south cat qrvw-calls.log
in_station north "$msg_tool" list
say "The stations' files stay in $run (north/ and south/); consoles in north.console, south.console"
