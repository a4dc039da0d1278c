#!/usr/bin/env bash
# The Debian packages on this machine: lintian reports no errors; dpkg -i
# installs both; the installed quorvin-server, started as its unit starts it,
# answers a registration on a loopback address; quorvin-cli --version runs;
# dpkg -r and dpkg -P remove them and purge the state.
# Usage: deb.sh DIST_DIR. Needs root (skipped otherwise).
set -u
dist=$(cd "${1:?usage: $0 DIST_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(tr -d ' \t\r\n' < "$root/VERSION")
cli_deb="$dist/quorvin-cli_${version}_amd64.deb"
srv_deb="$dist/quorvin-server_${version}_amd64.deb"

status=0
skipped=0
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }

for f in "$cli_deb" "$srv_deb"; do
  [ -f "$f" ] || { echo "FAIL: $f missing"; exit 1; }
done

# --- lintian (as it is, without overrides)
if command -v lintian >/dev/null; then
  out=$(lintian --tag-display-limit 0 "$cli_deb" "$srv_deb" 2>&1)
  errors=$(grep -c '^E: ' <<<"$out")
  warnings=$(grep -c '^W: ' <<<"$out")
  infos=$(grep -c '^I: ' <<<"$out")
  [ -n "$out" ] && sed 's/^/  lintian: /' <<<"$out"
  [ "$errors" -eq 0 ] && pass "lintian: 0 errors ($warnings warnings, $infos notes)" \
                      || fail "lintian: $errors errors"
else
  echo "SKIP: lintian is not installed"
  skipped=1
fi

# --- the package contents, as built
contents=$(dpkg-deb -c "$srv_deb" | awk '{print $6}')
for p in ./usr/bin/quorvin-server ./lib/systemd/system/quorvin-server.service \
         ./usr/share/man/man8/quorvin-server.8.gz ./usr/share/doc/quorvin-server/copyright; do
  grep -qx "$p" <<<"$contents" && pass "quorvin-server has $p" || fail "quorvin-server lacks $p"
done
contents=$(dpkg-deb -c "$cli_deb" | awk '{print $6}')
for p in ./usr/bin/quorvin-cli ./usr/share/man/man1/quorvin-cli.1.gz ./usr/share/doc/quorvin-cli/copyright; do
  grep -qx "$p" <<<"$contents" && pass "quorvin-cli has $p" || fail "quorvin-cli lacks $p"
done
for d in "$cli_deb" "$srv_deb"; do
  [ "$(dpkg-deb -f "$d" Version)" = "$version" ] && pass "$(basename "$d"): Version $version" \
    || fail "$(basename "$d"): Version $(dpkg-deb -f "$d" Version)"
done

# --- installing on this machine needs root and must not touch an admin's install
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: dpkg -i needs root"
  [ $status -eq 0 ] && exit 77 || exit $status
fi
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[iUFHWt]'; }
for p in quorvin-cli quorvin-server; do
  if installed "$p" || dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^.c'; then
    echo "SKIP: $p is already on this machine; the test does not touch an existing install"
    [ $status -eq 0 ] && exit 77 || exit $status
  fi
done

# One package test at a time on this machine (dpkg has one database).
exec 9>/var/lock/quorvin-package-deb.lock
flock -w 600 9 || { echo "FAIL: another package test holds the lock"; exit 1; }

srv_pid=""
cleanup() {
  [ -n "$srv_pid" ] && kill -TERM "$srv_pid" 2>/dev/null
  # Whatever happened, the machine is left without the packages.
  for p in quorvin-cli quorvin-server; do
    dpkg-query -W "$p" >/dev/null 2>&1 && dpkg -P "$p" >/dev/null 2>&1
  done
  rm -rf "$tmp"
}
tmp=$(mktemp -d)
trap cleanup EXIT

if dpkg -i "$cli_deb" "$srv_deb" > "$tmp/install.log" 2>&1; then
  pass "dpkg -i of both packages"
else
  sed 's/^/  dpkg: /' "$tmp/install.log"
  fail "dpkg -i"
  exit 1
fi

got=$(quorvin-cli --version 2>&1)
[ "$got" = "quorvin-cli $version" ] && pass "quorvin-cli --version: $got" || fail "quorvin-cli --version: '$got'"
got=$(quorvin-server --version 2>&1)
[ "$got" = "quorvin-server $version" ] && pass "quorvin-server --version: $got" || fail "quorvin-server --version: '$got'"
[ "$(command -v quorvin-cli)" = /usr/bin/quorvin-cli ] && pass "quorvin-cli in /usr/bin" || fail "quorvin-cli is $(command -v quorvin-cli)"
man -w quorvin-cli >/dev/null 2>&1 && man -w 8 quorvin-server >/dev/null 2>&1 && pass "man pages found" \
  || fail "man -w finds no page"

# The system user and its state folder.
entry=$(getent passwd quorvin-server)
if [ -n "$entry" ]; then
  uid=$(cut -d: -f3 <<<"$entry")
  shell=$(cut -d: -f7 <<<"$entry")
  [ "$uid" -lt 1000 ] && pass "system user quorvin-server (uid $uid)" || fail "quorvin-server has uid $uid"
  [[ $shell == */nologin || $shell == */false ]] && pass "no login shell ($shell)" || fail "login shell $shell"
else
  fail "no user quorvin-server"
fi
[ "$(stat -c %U:%G 2>/dev/null /var/lib/quorvin-server)" = quorvin-server:quorvin-server ] \
  && pass "/var/lib/quorvin-server belongs to quorvin-server" || fail "/var/lib/quorvin-server: $(stat -c %U:%G /var/lib/quorvin-server 2>&1)"

# Enabled on install: the unit's WantedBy link (made whether or not systemd runs).
unit=/lib/systemd/system/quorvin-server.service
link=/etc/systemd/system/multi-user.target.wants/quorvin-server.service
[ "$(readlink "$link")" = "$unit" ] && pass "unit enabled ($link)" || fail "unit not enabled: '$(readlink "$link")'"

# The unit as systemd reads it (needs no running systemd; scripts/setup
# installs systemd-analyze).
if command -v systemd-analyze >/dev/null; then
  if v=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$v" ]; then pass "systemd-analyze verify: clean"
  else fail "systemd-analyze verify: $v"; fi
else
  echo "SKIP: systemd-analyze is not installed: the unit is not verified"
  skipped=1
fi

# Start the daemon the way the unit does (its user, working directory and
# command), plus a loopback address and a free port for this test.
unit_value() { sed -n "s/^$1=//p" "$unit" | head -n1; }
user=$(unit_value User)
workdir=$(unit_value WorkingDirectory)
exec_start=$(unit_value ExecStart)
[ "$user" = quorvin-server ] && [ "$workdir" = /var/lib/quorvin-server ] \
  && pass "unit: User=$user WorkingDirectory=$workdir" || fail "unit: User='$user' WorkingDirectory='$workdir'"
addr="127.0.0.$((100 + RANDOM % 100))"
port=$((30000 + RANDOM % 20000))
log="$tmp/server.log"
# setpriv execs (no process in between), so the signal reaches the daemon.
setpriv --reuid="$user" --regid="$user" --init-groups \
  sh -c "cd '$workdir' && exec $exec_start -a $addr -p $port" > "$log" 2>&1 &
srv_pid=$!
for _ in $(seq 100); do
  grep -q "serving on $addr:$port" "$log" && break
  kill -0 "$srv_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q "serving on $addr:$port" "$log"; then
  pass "quorvin-server serves on $addr:$port as $user"
  # A registration from another loopback address, then the list it is in.
  if reply=$(timeout 20 python3 - "$addr" "$port" <<'PY'
import socket, sys
server = (sys.argv[1], int(sys.argv[2]))
c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
c.bind(("127.0.0.9", 0))
c.sendto("22\nPKGTESTAAA\nパッケージ\n58213\n".encode("cp932"), server)
q = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
q.bind(("127.0.0.10", 0))
q.settimeout(0.5)
# The list request is answered once the registration is in; ask until it is.
for _ in range(40):
    q.sendto(b"26", server)
    try:
        got = q.recvfrom(4096)[0].decode("cp932")
    except socket.timeout:
        continue
    print(got.replace("\n", "|"))
    print("%s|%d|" % ("127.0.0.9", c.getsockname()[1]))
    break
PY
  ); then
    got=$(sed -n 1p <<<"$reply")
    want=$(sed -n 2p <<<"$reply")
    [ -n "$got" ] && [ "$got" = "24|$want" ] && pass "registration answered: $got" \
      || fail "list after registration: '$got' (expected '24|$want')"
  else
    fail "no answer from the server"
  fi
  grep -q "registered 127.0.0.9:" "$log" && pass "registration logged" || fail "registration not logged"
  kill -TERM "$srv_pid"
  wait "$srv_pid"
  rc=$?
  srv_pid=""
  [ $rc -eq 0 ] && pass "stopped cleanly on SIGTERM" || fail "exit code $rc after SIGTERM"
  ini=/var/lib/quorvin-server/quorvinServer.ini
  [ "$(stat -c %U 2>/dev/null "$ini")" = quorvin-server ] && pass "configuration written to $ini" \
    || fail "no configuration written to $ini"
else
  sed 's/^/  server: /' "$log"
  fail "quorvin-server did not start"
fi

# dpkg -r: programs and unit gone, the configuration kept.
if dpkg -r quorvin-cli quorvin-server > "$tmp/remove.log" 2>&1; then
  pass "dpkg -r"
else
  sed 's/^/  dpkg: /' "$tmp/remove.log"; fail "dpkg -r"
fi
for f in /usr/bin/quorvin-cli /usr/bin/quorvin-server "$unit"; do
  [ ! -e "$f" ] && pass "removed: $f" || fail "left after dpkg -r: $f"
done
[ -d /var/lib/quorvin-server ] && pass "dpkg -r keeps /var/lib/quorvin-server" || fail "dpkg -r removed the state"

# dpkg -P: nothing of the packages left.
if dpkg -P quorvin-cli quorvin-server > "$tmp/purge.log" 2>&1; then
  pass "dpkg -P"
else
  sed 's/^/  dpkg: /' "$tmp/purge.log"; fail "dpkg -P"
fi
for f in /var/lib/quorvin-server "$link" /etc/systemd/system/quorvin-server.service \
         /var/lib/systemd/deb-systemd-helper-enabled/quorvin-server.service.dsh-also \
         /usr/share/doc/quorvin-server /usr/share/doc/quorvin-cli; do
  [ ! -e "$f" ] && [ ! -L "$f" ] && pass "purged: $f" || fail "left after dpkg -P: $f"
done
for p in quorvin-cli quorvin-server; do
  dpkg-query -W "$p" >/dev/null 2>&1 && fail "$p still known to dpkg" || pass "$p gone from dpkg"
done
[ $status -eq 0 ] && [ $skipped -eq 1 ] && exit 77
exit $status
