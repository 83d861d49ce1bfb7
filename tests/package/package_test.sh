#!/usr/bin/env bash
# The Debian package, built from the build folder into a temporary folder and
# looked into; then, as root on a machine with dpkg (as in CI), installed into
# the real system with dpkg -i, its programs, man page, completion and unit
# checked, the unit's own command line run on a temporary station directory
# as the unit's user (and seen running by qrv-msg status), and the package
# removed (dpkg -r, then dpkg -P) with everything it installed gone. Without root (or dpkg) only the first part
# runs, and the test is reported as skipped.
#
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
skip=77

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P qrv >/dev/null 2>&1 || true; fi
  if [ -n "${station_pid-}" ]; then kill -KILL "$station_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files the package must hold, and nothing else (no test, no library).
expected=(
  ./usr/bin/qrvw ./usr/bin/qrv-setup ./usr/bin/qrv-msg ./usr/bin/qrv-modem
  ./usr/lib/systemd/system/qrvw@.service
  ./usr/share/man/man1/qrvw.1.gz ./usr/share/man/man1/qrv-setup.1.gz
  ./usr/share/man/man1/qrv-msg.1.gz ./usr/share/man/man1/qrv-modem.1.gz
  ./usr/share/man/man1/qrvr.1.gz
  ./usr/share/bash-completion/completions/qrvw ./usr/share/bash-completion/completions/qrv-setup
  ./usr/share/bash-completion/completions/qrv-msg ./usr/share/bash-completion/completions/qrv-modem
  ./usr/share/doc/qrv/examples/qrvw.conf
  ./usr/share/qrv/dos/QRVR.EXE
)

echo "== building the package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/qrv_"$version"_*.deb 2>/dev/null) || fail "no qrv_${version}_*.deb made"

echo "== looking into $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = qrv ] || fail "the package is not named qrv"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in adduser libc6 libstdc++6 libx11-6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package holds other files than expected"
dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/qrvw --headless $QRVW_OPTIONS' \
  "$work/root/usr/lib/systemd/system/qrvw@.service" || fail "the unit does not run /usr/bin/qrvw"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "package inspected; not installed: that needs root and dpkg (CI has both)"
  exit $skip
fi
# One package test at a time on a machine: each installs and removes qrv.
exec 9>/run/lock/qrv-package-test.lock
flock -w 600 9 || fail "another package test holds /run/lock/qrv-package-test.lock"
if dpkg -s qrv >/dev/null 2>&1; then
  echo "package inspected; not installed: qrv is installed on this machine already"
  exit $skip
fi
lib_existed=0
[ -e /var/lib/qrv ] && lib_existed=1

echo "== dpkg -i"
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for program in qrvw qrv-setup qrv-msg qrv-modem; do
  [ "$("/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
done
if command -v man >/dev/null; then
  [ "$(man -w qrv-msg)" = /usr/share/man/man1/qrv-msg.1.gz ] || fail "man -w qrv-msg"
  man qrv-msg 2>/dev/null | grep -q "the queue, message files" || fail "man qrv-msg shows no page"
fi
bash -c 'source /usr/share/bash-completion/completions/qrv-msg && complete -p qrv-msg' \
  >/dev/null || fail "the completion does not load"
getent passwd qrv >/dev/null || fail "postinst made no user qrv"
[ "$(stat -c %U /var/lib/qrv)" = qrv ] || fail "/var/lib/qrv does not belong to qrv"
unit=/usr/lib/systemd/system/qrvw@.service
if command -v systemd-analyze >/dev/null; then
  (cd "$work" && systemd-analyze verify qrvw@pkgtest.service) >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze warns"; }
fi

echo "== the unit's command line on a station directory, as the unit's user"
# What systemd would run for an instance: ExecStart with $QRVW_OPTIONS from
# the instance's environment file, as User=, in the station directory.
user=$(sed -n 's/^User=//p' "$unit")
read -r -a exec_words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
grep -qx 'EnvironmentFile=/etc/qrv/%i.conf' "$unit" || fail "the unit reads no /etc/qrv/%i.conf"
cat >"$work/pkgtest.conf" <<'EOF'
QRVW_OPTIONS="--com1=modem:listen=127.0.0.1:0 --com2=none"
EOF
QRVW_OPTIONS=$(. "$work/pkgtest.conf" && echo "$QRVW_OPTIONS")
command=()
for word in "${exec_words[@]}"; do
  if [ "$word" = '$QRVW_OPTIONS' ]; then
    read -r -a options <<<"$QRVW_OPTIONS"
    command+=("${options[@]}")
  else
    command+=("$word")
  fi
done
chmod 755 "$work"
station=$work/station
install -d -o "$user" -g "$user" "$station"
as_user() { setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }
as_user /usr/bin/qrv-setup write --dir "$station" --port 1 --rate 38400 --init "E0 V1" >/dev/null
echo "a note" | as_user /usr/bin/qrv-msg --dir "$station" upload --number 9 --label note - >/dev/null
as_user /usr/bin/qrv-msg --dir "$station" list | grep -q "^O0000001 " || fail "qrv-msg list"
(cd "$station" && exec setpriv --reuid="$user" --regid="$user" --init-groups -- "${command[@]}") \
  >"$work/station.out" 2>"$work/station.err" &
station_pid=$!
for _ in $(seq 1 240); do
  grep -q "Modem ready." "$work/station.out" && break
  kill -0 "$station_pid" 2>/dev/null || break
  sleep 0.25
done
grep -q "Modem ready." "$work/station.out" ||
  { cat "$work/station.out" "$work/station.err"; fail "the station did not start: ${command[*]}"; }
grep -q "Com1 takes calls on port" "$work/station.err" || fail "no listen port on standard error"
as_user /usr/bin/qrv-msg --dir "$station" status >"$work/status.txt" 2>&1 || true
grep -q "^station *running" "$work/status.txt" ||
  { cat "$work/status.txt"; fail "qrv-msg status does not see the station running"; }
kill -TERM "$station_pid"
status=0
wait "$station_pid" || status=$?
station_pid=
[ "$status" = 0 ] || { cat "$work/station.out" "$work/station.err"; fail "qrvw ended with $status"; }

echo "== dpkg -r, dpkg -P"
dpkg -r qrv >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
while read -r file; do
  [ ! -e "/$file" ] && [ ! -L "/$file" ] || fail "dpkg -r left /$file"
done <"$work/files"
dpkg -P qrv >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
installed=0
! dpkg -s qrv >/dev/null 2>&1 || fail "qrv is still known to dpkg"
for folder in /usr/share/doc/qrv /usr/share/qrv; do
  [ ! -e "$folder" ] || fail "$folder is left"
done
[ "$lib_existed" = 1 ] || [ ! -e /var/lib/qrv ] || fail "the purge left /var/lib/qrv"
echo "package installed, run and removed"
