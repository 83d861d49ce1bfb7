# What the system tests share: stations as real qrvw processes in their own
# directories under $work, each on a virtual modem that takes calls on
# 127.0.0.1 and dials through its phonebook. Sourced by the test scripts,
# which set qrvw, work, handshake_ms and station_limit_s first.
#
# A failing test shows each station's console, errors, files and the last
# lines of its modem trace, and every station still running is killed on
# exit.

declare -A pid=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

show_station_files() {
  for dir in "$work"/*/; do
    local name
    name=$(basename "$dir")
    for file in "$work/$name.console" "$work/$name.err"; do
      [ -s "$file" ] || continue
      echo "---- $(basename "$file") ----" >&2
      cat -v "$file" >&2
      echo >&2
    done
    echo "---- $name: files ----" >&2
    ls -l "$work/$name" >&2
    echo "---- $name: last modem trace lines ----" >&2
    tail -n 20 "$work/$name.trace" >&2 2>/dev/null
  done
}

# Kills a station at once, as a crash or a power cut would stop it.
kill_station() {  # kill_station NAME
  local name=$1
  [ -n "${pid[$name]:-}" ] || return 0
  # Each station runs under timeout(1), which leads its own process group.
  kill -KILL -- "-${pid[$name]}" 2>/dev/null || kill -KILL "${pid[$name]}" 2>/dev/null
  wait "${pid[$name]}" 2>/dev/null
  unset "pid[$name]"
}

cleanup() {
  local status=$?
  for name in "${!pid[@]}"; do kill_station "$name"; done
  [ "$status" -eq 0 ] || show_station_files
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the station of $work/NAME; its console goes to $work/NAME.console
# (appended to, so a restarted station keeps what it said before).
# Its modem dials through ./phonebook, which must be there when the station
# starts: until the test knows the ports it is empty.
start_station() {  # start_station NAME
  local name=$1
  [ -e "$work/$name/phonebook" ] || : >"$work/$name/phonebook"
  (cd "$work/$name" &&
    exec timeout -k 10 "$station_limit_s" "$qrvw" --headless \
      "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=$handshake_ms,trace=../$name.trace") \
    >>"$work/$name.console" 2>"$work/$name.err" &
  pid[$name]=$!
}

# The port a station listens on, from its start-up notice (the listener picks
# a free port itself, so two tests never collide).
listen_port() {  # listen_port NAME
  local name=$1 port=""
  for _ in $(seq $((start_limit_s * 10))); do
    port=$(sed -n 's/^qrvw: Com1 takes calls on port \([0-9]*\)$/\1/p' "$work/$name.err")
    [ -n "$port" ] && break
    kill -0 "${pid[$name]}" 2>/dev/null || fail "$name ended at start-up"
    sleep 0.1
  done
  [ -n "$port" ] || fail "$name did not say which port it listens on"
  echo "$port"
}

incoming() {  # incoming NAME: the station's incoming files
  (cd "$work/$1" && ls -1 I[0-9][0-9][0-9][0-9] 2>/dev/null)
}
