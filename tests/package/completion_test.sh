#!/usr/bin/env bash
# The bash completion of the programs: what it offers for a table of command
# lines, split into words as bash splits them (at blanks, and at '=' and ':',
# which bash's word breaks make words of their own).
#
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"

failures=0
station=$(mktemp -d)
trap 'rm -rf "$station"' EXIT
touch "$station/O0000001" "$station/I0003" "$station/setup" "$station/notes.txt"

# expect "OFFERED" WORD...: completing the last word of the command line made
# of the words offers exactly OFFERED (sorted, one blank between).
expect() {
  local want=$1; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed 's/.*-F \([^ ]*\) .*/\1/')
  "$function" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: $*|: offered \"$got\", expected \"$want\""
    failures=$((failures + 1))
  fi
}

expect "cancel download incoming list log mailbox retry show status upload user" qrv-msg ""
expect "cancel download incoming list log mailbox retry show status upload user" \
  qrv-msg --dir "$station" ""
expect "calls mailbox send" qrv-msg log ""
expect "add list remove" qrv-msg user ""
expect "put" qrv-msg mailbox p
expect "--kind" qrv-msg upload --k
expect "DATA FAX" qrv-msg upload --kind ""
expect "--after --allow-empty --attempts --dir --kind --label --name --number --profile" qrv-msg upload --
expect "--file" qrv-msg download --user ALICE --f
expect "now" qrv-msg upload --after=n
expect "I0003 O0000001" qrv-msg --dir "$station" show ""
expect "O0000001" qrv-msg --dir = "$station" retry ""
expect "--failed" qrv-msg list --f
expect "--dir --json" qrv-msg status --
expect "--content" qrv-msg show --c
expect "--dir --help --version" qrv-msg --
expect "change show write" qrv-setup ""
expect "1200 19200" qrv-setup write --rate 1
expect "--port --prefix --profile1 --profile2 --profile3 --profile4" qrv-setup change --p
expect "--replace --resident-options" qrv-setup write --re
expect "--dir" qrv-setup show --
expect "--dir --help --version" qrv-setup --
expect "--headless --help" qrvw --h
expect "--com1= --com2= --com3= --com4=" qrvw --com
expect "modem modem: none tty:" qrvw --com1 =
expect "modem modem:" qrvw --com3 = mo
expect "listen=" qrvw --com2 = modem : li
expect "5001,phonebook=" qrvw --com1 = modem : listen = 0.0.0.0 : 5001,ph
expect "telnet trace=" qrvw --com4 = modem : t
expect "--telnet" qrv-modem --te
expect "14400" qrv-modem --rate 14
expect "--dosbox-listen" qrv-modem --do

if [ "$failures" -ne 0 ]; then
  echo "$failures completions differ"
  exit 1
fi
echo "completions as expected"
