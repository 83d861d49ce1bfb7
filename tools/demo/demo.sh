#!/usr/bin/env bash
# The demonstration behind `./qrv demo`: both programs do a station's job on
# this machine in real time, each on a virtual modem that talks over
# 127.0.0.1.
#
#   station north (phone number 1) is QRVW, the windowed station (`qrvw`),
#   with its virtual modem inside it; it keeps NEWS.TXT in its mailbox for
#   the user BOB;
#   station south (phone number 2) is QRVR, the resident station, in real
#   DOS: QRVR.EXE resident in DOSBox, its COM1 on a `qrv-modem
#   --dosbox-listen`; it keeps BULLETIN.TXT in its mailbox for the user ALICE.
#
# First south calls north: an upload of a note and a download request for
# NEWS.TXT, queued before DOSBox starts. Once both have been delivered, north
# is given an upload to south and a download request for BULLETIN.TXT, and
# calls south. (One direction after the other: two stations that dial each
# other at the same moment only hear each other busy.)
#
# North's console is shown as it works, each line prefixed with "north | "
# (its standard output is a pipe here, so qrvw writes its console as log
# lines; the demo shows them with the time of day and without the date).
# QRVR's console is its pop-up window on the DOS screen: a foreground
# program (DOSAID WATCH, testing/dosbox/dos_aid.cpp) copies the screen while
# the window shows and writes the last copy when it has gone; the demo shows
# each such window behind "south | " as soon as it is written, together with
# what south's modem says. With a display (and DEMO_HEADLESS not set) qrvw
# opens its window and DOSBox its own; without one DOSBox runs with SDL's
# dummy drivers. At the end QRVR removes itself, the DOS screen is captured
# with SCREEN.EXE and shown, and the demo shows what each side received, with
# a comparison byte for byte, and the logs. The stations' directories stay
# for a look. The exit status is 0 only when everything arrived byte for
# byte.
#
# usage: demo.sh BUILD_DIR   (the build tree with qrvw, qrv-setup, qrv-msg,
#                            qrv-modem and the DOS programs in dos/bin)
set -uo pipefail

build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd) || exit 1
qrvw=$build/win/qrvw
setup_tool=$build/tools/qrv-setup/qrv-setup
msg_tool=$build/tools/qrv-msg/qrv-msg
modem_tool=$build/tools/qrv-modem/qrv-modem
dos_bin=$build/dos/bin
for program in "$qrvw" "$setup_tool" "$msg_tool" "$modem_tool"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done
for program in QRVR.EXE DOSAID.EXE SCREEN.EXE; do
  [ -f "$dos_bin/$program" ] || { echo "demo: $dos_bin/$program is not built" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "demo: dosbox is not installed" >&2; exit 1; }

# The answering station drains the modem for about a second after ATA before
# it reads CONNECT, so the virtual modem's handshake must be longer than that.
handshake_ms=2000
# Each half of the exchange: QRVR's start-up and first queue scan take about
# 35 s, each call about 20 s.
exchange_limit_s=150
stop_limit_s=20

run=$(mktemp -d "${TMPDIR:-/tmp}/qrv-demo.XXXXXX") || exit 1
# Drive C: of DOSBox: the DOS programs in C:\, station south in C:\SOUTH.
drive_c=$run/dos
south=$drive_c/south
declare -A pid=()

say() { printf '\n== %s\n' "$*"; }
station_dir() {  # station_dir NAME
  if [ "$1" = south ]; then echo "$south"; else echo "$run/$1"; fi
}
# Shows a tool's command line as the user would type it in the station's
# directory, then runs it there.
in_station() {  # in_station NAME PROGRAM ARGS...
  local name=$1 program=$2
  shift 2
  echo "$name\$ $(basename "$program") $*"
  (cd "$(station_dir "$name")" && "$program" "$@")
}
# The columns and the rows of a screen file, and its size when whole.
screen_size() {  # screen_size FILE
  od -An -v -tu1 -N4 "$1" |
    awk '{ columns = $1 + 256 * $2; rows = $3 + 256 * $4; print columns, rows, 4 + 2 * columns * rows }'
}
# Whether DOS has written the whole screen file yet.
screen_written() {  # screen_written FILE
  local size whole
  [ -s "$1" ] || return 1
  size=$(stat -c %s "$1") || return 1
  read -r _ _ whole < <(screen_size "$1")
  [ "$size" = "$whole" ]
}
# The text of a screen as SCREEN.EXE and DOSAID write it (the columns and
# the rows, a 16-bit word each, then a character and an attribute byte for
# each cell), code page 437 shown in UTF-8, without trailing blanks: all of
# it, or the rows TOP to BOTTOM and the columns LEFT to RIGHT (from 0).
screen_text() {  # screen_text FILE [TOP BOTTOM LEFT RIGHT]
  local columns
  read -r columns _ < <(screen_size "$1")
  tail -c +5 "$1" | od -An -v -tu1 -w2 |
    LC_ALL=C awk -v columns="$columns" -v top="${2:-0}" -v bottom="${3:-999}" \
      -v left="${4:-0}" -v right="${5:-999}" '{
      row = int((NR - 1) / columns); column = (NR - 1) % columns
      if (row < top || row > bottom || column < left || column > right) next
      printf "%c", ($1 < 32 || $1 == 127) ? 32 : $1
      if (column == right || column == columns - 1) printf "\n" }' |
    iconv -f CP437 -t UTF-8 | sed 's/ *$//'
}
# QRVR's pop-up window on the screen: the title bar (row 4), six rows of
# text and the notice bar, from column 5 to 44.
window_text() {  # window_text FILE
  screen_text "$1" 4 11 5 44
}

stop_processes() {
  for name in "${!pid[@]}"; do
    # The signal goes to the program itself, once: signalling timeout(1)
    # would pass it on to the program and to its whole process group, so qrvw
    # could see it twice and take the second as "end at once".
    pkill -TERM -P "${pid[$name]}" 2>/dev/null || kill -TERM "${pid[$name]}" 2>/dev/null
  done
  for name in "${!pid[@]}"; do
    for _ in $(seq $((stop_limit_s * 10))); do
      kill -0 "${pid[$name]}" 2>/dev/null || break
      sleep 0.1
    done
    # Each program runs under timeout(1), which leads its own process group.
    kill -KILL -- "-${pid[$name]}" 2>/dev/null || kill -KILL "${pid[$name]}" 2>/dev/null
    unset "pid[$name]"
  done
  wait 2>/dev/null
}
trap stop_processes EXIT
trap 'exit 130' INT TERM

echo "QRV demo: QRVW and QRVR in DOSBox on this machine, in $run"

say "Setting up station north (QRVW, phone number 1) and station south (QRVR, phone number 2)"
mkdir -p "$run/north" "$south"
# The ports at 38400 bit/s, faster than the modems' 14400 (see the README).
in_station north "$setup_tool" write --port 1 --rate 38400 || exit 1
in_station south "$setup_tool" write --port 1 --rate 38400 | head -n 1
[ -s "$south/setup" ] || exit 1
cat >"$run/BULLETIN.TXT" <<'EOF'
QRV BULLETIN
============
This file waits in station south's mailbox, on drive C: of DOSBox. Station
north asked for it with a download request; QRVR, resident in DOS, checked
the request (check value, user ALICE in its user file, a message file in
mailbox\) and sent it with the QRV block protocol, 128 bytes a block.

EOF
for line in $(seq 1 40); do
  printf 'Line %02d of the bulletin: the quick brown fox jumps over the lazy dog.\n' "$line"
done >>"$run/BULLETIN.TXT"
cat >"$run/NEWS.TXT" <<'EOF'
QRV NEWS
========
This file waits in station north's mailbox for the user BOB. QRVR asked for
it from DOS; qrvw checked the request and sent it.
EOF
in_station south "$msg_tool" user add ALICE || exit 1
in_station south "$msg_tool" mailbox put ../../BULLETIN.TXT || exit 1
in_station north "$msg_tool" user add BOB || exit 1
in_station north "$msg_tool" mailbox put ../NEWS.TXT || exit 1

say "Queueing on south, before QRVR starts: an upload to 1 and a download request for NEWS.TXT from 1"
cat >"$run/south-note.txt" <<EOF
Hello north, this is south, QRVR resident in DOS.
This note was queued with qrv-msg at $(date '+%Y-%m-%d %H:%M:%S') and carried
from DOSBox's COM1 by the QRV block protocol over two virtual modems.
EOF
in_station south "$msg_tool" upload --number 1 --label note ../../south-note.txt || exit 1
in_station south "$msg_tool" download --number 1 --user BOB --file NEWS.TXT || exit 1

say "Starting north (qrvw) and south's modem (qrv-modem), then DOSBox with QRVR"
# The phonebooks stay empty until the ports are known (a modem refuses a
# phonebook that is not there).
: >"$run/north/phonebook"
: >"$south/phonebook"
display_option=--headless
if [ -n "${DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  display_option=
  echo "display $DISPLAY: qrvw opens its window, DOSBox its own"
fi
prefixed() {  # prefixed NAME: standard input as console lines of station NAME
  sed -u -E "/^\$/d; s/^[0-9]{4}-[0-9]{2}-[0-9]{2} //; s/^/$1 | /; s/\r/\n$1 | /g"
}
limit_s=$((2 * exchange_limit_s + 60))
(cd "$run/north" &&
  exec timeout -k 5 $limit_s "$qrvw" $display_option \
    "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=$handshake_ms") \
  > >(tee "$run/north.console" | prefixed north) \
  2> >(tee "$run/north.err" | sed -u "s/^/north | /" >&2) &
pid[north]=$!
(cd "$south" &&
  exec timeout -k 5 $limit_s "$modem_tool" --dosbox-listen 127.0.0.1:0 --listen 127.0.0.1:0 \
    --phonebook phonebook --handshake-ms $handshake_ms) \
  >"$run/south-modem.out" \
  2> >(tee "$run/south-modem.err" | sed -u "s/^/south | /" >&2) &
pid[south_modem]=$!

# The listeners pick free ports; the phonebooks are written once they are known.
port_from() {  # port_from FILE SED_REGEX
  local found=
  for _ in $(seq 100); do
    found=$(sed -n "s/$2/\\1/p" "$1" 2>/dev/null)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
north_port=$(port_from "$run/north.err" '^qrvw: Com1 takes calls on port \([0-9]*\)$')
south_port=$(port_from "$run/south-modem.out" '^listening \([0-9]*\)$')
dosbox_port=$(port_from "$run/south-modem.out" '^dosbox listening \([0-9]*\)$')
[ -n "$north_port" ] || { echo "demo: station north did not start" >&2; exit 1; }
[ -n "$south_port" ] && [ -n "$dosbox_port" ] ||
  { echo "demo: south's modem did not start" >&2; exit 1; }
echo "2 = 127.0.0.1:$south_port" >"$run/north/phonebook"
echo "1 = 127.0.0.1:$north_port" >"$south/phonebook"
say "Phonebooks: north dials 2 at 127.0.0.1:$south_port, south dials 1 at 127.0.0.1:$north_port"

# DOSBox's defaults but for what the DOS tests set too (testing/dosbox/
# dosbox.cpp, tests/resident/qrvr_dosbox_test.cpp): COM1 on south's modem, a
# fixed speed, as a PC has one (QRVR calibrates its delay loop once at
# installation), no sound and no keyboard layout. HOME is the run's own, so
# DOSBox writes its settings file there and reads nothing of the user's.
cp "$dos_bin/QRVR.EXE" "$dos_bin/DOSAID.EXE" "$dos_bin/SCREEN.EXE" "$drive_c/"
mkdir -p "$run/dosbox"
cat >"$run/dosbox/dosbox.conf" <<EOF
[cpu]
core=normal
cycles=fixed 3000
[mixer]
nosound=true
[serial]
serial1=nullmodem server:127.0.0.1 port:$dosbox_port
[dos]
keyboardlayout=none
[autoexec]
mount c "$drive_c"
c:
cls
cd \\SOUTH
C:\\QRVR.EXE
C:\\SCREEN.EXE C:\\INSTALL.BIN
C:\\DOSAID.EXE WATCH C:\\WINDOW C:\\STOP
C:\\QRVR.EXE -R
C:\\SCREEN.EXE C:\\END.BIN
exit
EOF
dosbox_env=(HOME="$run/dosbox")
[ -n "$display_option" ] && dosbox_env+=(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
(cd "$run/dosbox" && exec env "${dosbox_env[@]}" timeout -k 5 $limit_s dosbox -conf dosbox.conf) \
  >"$run/dosbox/dosbox.log" 2>&1 &
pid[dosbox]=$!
echo "DOSBox runs C:\\QRVR.EXE in C:\\SOUTH, then DOSAID WATCH in the foreground"

# What DOSBox shows of QRVR: the screen after its installation, and its
# windows as DOSAID writes them, each shown once.
installation_shown=
windows_shown=0
show_dos_screens() {
  local file
  if [ -z "$installation_shown" ] && screen_written "$drive_c/INSTALL.BIN"; then
    installation_shown=1
    echo "south | $(date +%H:%M:%S) The DOS screen after QRVR's installation (C:\\INSTALL.BIN):"
    screen_text "$drive_c/INSTALL.BIN" | sed '/^$/d; s/^/south |   /'
  fi
  while file=$drive_c/WINDOW$((windows_shown + 1)).BIN && screen_written "$file"; do
    windows_shown=$((windows_shown + 1))
    echo "south | $(date +%H:%M:%S) QRVR's window as it closed (C:\\WINDOW$windows_shown.BIN):"
    window_text "$file" | sed 's/^/south |   /'
  done
  return 0
}
# Waits until the condition (a command) holds, showing QRVR's windows.
wait_for() {  # wait_for WHAT COMMAND...
  local what=$1 started=$SECONDS
  shift
  while show_dos_screens && ! "$@"; do
    for name in north south_modem dosbox; do
      kill -0 "${pid[$name]}" 2>/dev/null || { echo "demo: $name ended" >&2; exit 1; }
    done
    if [ $((SECONDS - started)) -ge "$exchange_limit_s" ]; then
      echo "demo: $what did not happen within $exchange_limit_s s" >&2
      exit 1
    fi
    sleep 1
  done
}
queue_empty() {  # queue_empty NAME
  [ "$(cd "$(station_dir "$1")" && "$msg_tool" list)" = "queue is empty" ]
}
# QRVR writes its logs with its window showing; the window closes after.
window_closed_after() {  # window_closed_after FILE
  [ "$windows_shown" -gt 0 ] && [ "$drive_c/WINDOW$windows_shown.BIN" -nt "$1" ]
}
south_delivered() {
  queue_empty south && [ -s "$run/north/mailbox.log" ] && window_closed_after "$south/SEND.LOG"
}
north_delivered() {
  queue_empty north && [ -s "$south/MAILBOX.LOG" ] && window_closed_after "$south/MAILBOX.LOG"
}

started=$SECONDS
say "Waiting for QRVR's modem start-up and its first queue scan (about 35 s), then two calls to north"
wait_for "south's calls" south_delivered
sleep 1  # north's last console lines

say "Queueing on north: an upload to 2 and a download request for BULLETIN.TXT from 2"
cat >"$run/north-note.txt" <<EOF
Hello south, this is north, qrvw on Linux.
This note was queued with qrv-msg at $(date '+%Y-%m-%d %H:%M:%S') and carried
into DOSBox's COM1 by the QRV block protocol over two virtual modems.
EOF
in_station north "$msg_tool" upload --number 2 --label note ../north-note.txt || exit 1
in_station north "$msg_tool" download --number 2 --user ALICE --file BULLETIN.TXT || exit 1
say "Waiting for north's next queue scan (within about 15 s), then two calls to south"
wait_for "north's calls" north_delivered
sleep 1

say "Ending DOSAID WATCH: QRVR removes itself, SCREEN.EXE captures the DOS screen, DOSBox ends"
: >"$drive_c/STOP"
for _ in $(seq $((stop_limit_s * 10))); do
  kill -0 "${pid[dosbox]}" 2>/dev/null || break
  sleep 0.1
done
show_dos_screens
stop_processes
elapsed=$((SECONDS - started))

say "The DOS screen at the end (C:\\END.BIN)"
if [ -s "$drive_c/END.BIN" ]; then
  screen_text "$drive_c/END.BIN" | sed '/^$/d; s/^/south |   /'
else
  echo "demo: DOSBox left no screen (its log: $run/dosbox/dosbox.log)" >&2
fi

failures=0
# Shows an incoming file and says whether its content is the original's.
delivered() {  # delivered NAME INCOMING ORIGINAL WHAT
  local name=$1 incoming=$2 original=$3 what=$4 dir
  dir=$(station_dir "$name")
  echo
  echo "$dir/$incoming: $what"
  in_station "$name" "$msg_tool" show "$incoming"
  in_station "$name" "$msg_tool" show --content "$incoming" | head -n 6
  if (cd "$dir" && "$msg_tool" show --content "$incoming") 2>/dev/null | cmp -s - "$original"; then
    echo "-> arrived byte for byte: the same $(wc -c <"$original") bytes as $(basename "$original")"
  else
    echo "-> NOT byte for byte: the content differs from $(basename "$original")"
    failures=$((failures + 1))
  fi
}
say "Done after $elapsed s. Received:"
delivered north I0000 "$run/south-note.txt" "south's upload, received by north (qrvw)"
delivered south I0000 "$run/NEWS.TXT" "NEWS.TXT from north's mailbox, received by south (QRVR) on its request"
delivered south I0001 "$run/north-note.txt" "north's upload, received by south (QRVR)"
delivered north I0001 "$run/BULLETIN.TXT" "BULLETIN.TXT from south's mailbox, received by north on its request"

say "The logs"
in_station south "$msg_tool" log send
in_station north "$msg_tool" log mailbox
in_station north "$msg_tool" log calls
in_station north "$msg_tool" log send
in_station south "$msg_tool" log mailbox
in_station north "$msg_tool" list
in_station south "$msg_tool" list
say "The stations' files stay in $run: north/ and dos/south/ (C:\\SOUTH); north's console in north.console, DOSBox's log in dosbox/dosbox.log"
if [ "$failures" -ne 0 ]; then
  echo "demo: $failures of 4 files did not arrive byte for byte" >&2
  exit 1
fi
echo "All 4 files arrived byte for byte, both ways."
