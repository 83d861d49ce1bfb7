# Bash completion for the QRV station's programs: qrvw, qrv-setup, qrv-msg and
# qrv-modem. bash-completion loads a command's completion from a file named
# after the command, so this file is installed as qrvw with the other names
# linked to it; it needs nothing of bash-completion itself.

# _qrv_words: sets `words` to the words of the command line up to the current
# one, with the pieces that bash splits off at '=' and ':' joined back
# ("--com1=modem:listen=..." is one word), and `cur` to the current one.
_qrv_words() {
  words=()
  local i w
  for ((i = 0; i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((i > 1)) && [[ $w == [=:]* || ${COMP_WORDS[i - 1]} == *[=:] ]]; then
      words[-1]+=$w
    else
      words+=("$w")
    fi
  done
  cur=${words[-1]}
}

# _qrv_reply CANDIDATES...: COMPREPLY from the candidates that begin with
# `cur`, cut as bash wants them: it replaces only what follows the last '=' or
# ':' of the word. No space follows a candidate that ends in '=' or ':'.
_qrv_reply() {
  local c cut=""
  if [[ $cur == *[=:]* && $COMP_WORDBREAKS == *[=:]* ]]; then
    cut=${cur%"${cur##*[=:]}"}
  fi
  COMPREPLY=()
  for c in "$@"; do
    [[ $c == "$cur"* ]] || continue
    COMPREPLY+=("${c#"$cut"}")
    [[ $c == *[=:,] ]] && compopt -o nospace 2>/dev/null
  done
  return 0
}

# _qrv_files [-d]: COMPREPLY from the files (or with -d the directories) that
# begin with `cur`.
_qrv_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen "${1:--f}" -- "$cur"))
  compopt -o filenames 2>/dev/null
  return 0
}

# _qrv_positional VALUED...: sets `positional` to the words before the current
# one that are not options nor the values of the options named (without their
# dashes), and `prev` to the option whose value is being completed: the word
# before the current one, or the option of a current "--name=value".
_qrv_positional() {
  positional=()
  prev=${words[-2]-}
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  local i w name
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    w=${words[i]}
    if [[ $w == --*=* ]]; then
      continue
    elif [[ $w == --* ]]; then
      name=${w#--}
      [[ " $* " == *" $name "* ]] && ((i++))
    else
      positional+=("$w")
    fi
  done
}

# _qrv_station_names [incoming]: COMPREPLY from the queued files (with
# "incoming" also the files received) of the station directory that --dir
# names, by the names the station gives them.
_qrv_station_names() {
  local dir=. i name names=()
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    [[ ${words[i]} == --dir ]] && dir=${words[i + 1]}
    [[ ${words[i]} == --dir=* ]] && dir=${words[i]#--dir=}
  done
  for name in "$dir"/[Oo]* ${1:+"$dir"/[Ii][0-9][0-9][0-9][0-9]}; do
    [[ -f $name && ${name##*/} != *.* ]] && names+=("${name##*/}")
  done
  _qrv_reply "${names[@]}"
}

_qrvw() {
  local cur words
  _qrv_words
  local modem_options="listen= phonebook= rate= handshake-ms= connect-suffix= progress
    accept-unknown no-answer-text spaced-no-dial-tone telnet trace="
  if [[ $cur == --com[1-4]=* ]]; then
    local option=${cur%%=*} port=${cur#*=}
    if [[ $port == tty:* ]]; then
      local device devices=()
      for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*; do
        [[ -e $device ]] && devices+=("$option=tty:$device" "$option=tty:$device,crtscts")
      done
      _qrv_reply "${devices[@]}"
    elif [[ $port == modem:* ]]; then
      # The options already given stay; the next one is completed after the
      # last ':' or ','.
      local given=${cur%"${cur##*[:,]}"} o candidates=()
      for o in $modem_options; do candidates+=("$given$o"); done
      _qrv_reply "${candidates[@]}"
    else
      _qrv_reply "$option=none" "$option=modem" "$option=modem:" "$option=tty:"
    fi
    return 0
  fi
  case $cur in
    --display=*) return 0 ;;
    --screen=*) _qrv_reply --screen=640x480 --screen=800x600 --screen=1024x768 ;;
    --stop-timeout=*) _qrv_reply --stop-timeout=60 --stop-timeout=120 ;;
    *) _qrv_reply --com1= --com2= --com3= --com4= --headless --display= --screen= --minimized \
      --stop-timeout= --help --version ;;
  esac
}

_qrv_setup() {
  local cur words positional prev
  _qrv_words
  local fields="--port --rate --prefix --rings --init --answer --profile1 --profile2 --profile3
    --profile4 --options --windowed-options --resident-options"
  _qrv_positional dir ${fields//--/}
  case $prev in
    --dir) _qrv_files -d; return 0 ;;
    --port) _qrv_reply 1 2 3 4; return 0 ;;
    --rate) _qrv_reply 300 1200 2400 4800 9600 19200 38400; return 0 ;;
    --prefix | --rings | --init | --answer | --profile[1-4] | --options | --windowed-options | \
      --resident-options) return 0 ;;
  esac
  case ${positional[0]-} in
    write) _qrv_reply --dir --replace $fields ;;
    change) _qrv_reply --dir $fields ;;
    show) _qrv_reply --dir ;;
    *)
      if [[ $cur == -* ]]; then
        _qrv_reply --dir --help --version
      else
        _qrv_reply write change show
      fi
      ;;
  esac
}

_qrv_msg() {
  local cur words positional prev
  _qrv_words
  _qrv_positional dir number kind attempts after profile label name user file as
  case $prev in
    --dir) _qrv_files -d; return 0 ;;
    --kind) _qrv_reply DATA FAX; return 0 ;;
    --after) _qrv_reply now; return 0 ;;
    --profile) _qrv_reply 0 1 2 3; return 0 ;;
    --number | --attempts | --label | --name | --user | --file | --as) return 0 ;;
  esac
  local queue="--number --attempts --after --profile --name"
  if [[ $cur == -* ]]; then
    case ${positional[0]-} in
      upload) _qrv_reply --dir $queue --kind --label --allow-empty ;;
      download) _qrv_reply --dir $queue --user --file ;;
      list) _qrv_reply --dir --number --due --failed --json ;;
      retry) _qrv_reply --dir --attempts ;;
      show) _qrv_reply --dir --content --json ;;
      mailbox) _qrv_reply --dir --as --replace --json ;;
      status | incoming | user | log) _qrv_reply --dir --json ;;
      "") _qrv_reply --dir --help --version ;;
      *) _qrv_reply --dir ;;
    esac
    return 0
  fi
  case "${positional[0]-} ${positional[1]-}" in
    " ") _qrv_reply upload download list cancel retry status incoming show mailbox user log ;;
    "upload ") _qrv_files ;;
    "cancel " | "retry ") _qrv_station_names ;;
    "show ")
      # Any path as well.
      _qrv_station_names incoming
      ((${#COMPREPLY[@]} > 0)) || _qrv_files
      ;;
    "mailbox ") _qrv_reply put list ;;
    "mailbox put") ((${#positional[@]} == 2)) && _qrv_files ;;
    "user ") _qrv_reply add remove list ;;
    "log ") _qrv_reply send mailbox calls ;;
  esac
  return 0
}

_qrv_modem() {
  local cur words positional prev
  _qrv_words
  _qrv_positional listen phonebook link dosbox-listen rate handshake-ms connect-suffix init trace
  case $prev in
    --phonebook | --link | --trace) _qrv_files; return 0 ;;
    --rate) _qrv_reply 1200 2400 9600 14400 28800 33600; return 0 ;;
    --listen | --dosbox-listen | --handshake-ms | --connect-suffix | --init) return 0 ;;
  esac
  _qrv_reply --listen --phonebook --link --dosbox-listen --rate --handshake-ms --connect-suffix \
    --spaced-no-dial-tone --progress --accept-unknown --no-answer-text --telnet --init --trace \
    --help --version
}

complete -F _qrvw qrvw
complete -F _qrv_setup qrv-setup
complete -F _qrv_msg qrv-msg
complete -F _qrv_modem qrv-modem
