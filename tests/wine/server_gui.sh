#!/usr/bin/env bash
# QuorvinServer.exe under Wine: start it on a loopback address, register two
# clients, see two rows and the count 2, stop and start and see them again,
# then close and find the configuration written. Usage: server_gui.sh BINDIR
set -u
bin=$(cd "${1:?usage: $0 BINDIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${WINEPREFIX:-}" ] || source "$root/scripts/wine-env"
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(( 20000 + ($$ % 20000) ))
fails=0
drv() { timeout 30 wine "$bin/server_gui_driver.exe" "$@" 2>/dev/null | tr -d '\r'; }
expect() {  # what expected actual
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected '$2', got '$3'"; fails=$((fails+1)); fi
}
expect_soon() {  # what expected command...: retries the command for up to 10 s
  local what=$1 want=$2 got=""; shift 2
  for _ in $(seq 40); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.25; done
  expect "$what" "$want" "$got"
}
send() {  # from-ip datagram...: sends and prints the answers, one per line
  timeout 10 python3 - "$port" "$@" <<'PY'
import socket, sys, time
port, src = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
for d in sys.argv[3:]:
    s.sendto(d.encode().decode("unicode_escape").encode("latin-1"), ("127.0.0.91", port))
s.settimeout(0.7)
try:
    while True:
        print(repr(s.recvfrom(4096)[0]))
except socket.timeout:
    pass
PY
}
# list_answers FROM-IP N: the answers to a list request ("26"), counted. Two
# requests go out from one socket and the answers are taken until 2N have
# come (5 s at most): the second round shows that the first was complete, as
# an extra or a missing answer shifts it. Prints N when both rounds are the
# same N answers, else what came.
list_answers() {
  timeout 10 python3 - "$port" "$1" "$2" <<'PY'
import socket, sys, time
port, src, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
for _ in range(2):
    s.sendto(b"26", ("127.0.0.91", port))
got, end = [], time.time() + 5
while len(got) < 2 * n and time.time() < end:
    s.settimeout(max(0.01, end - time.time()))
    try:
        got.append(s.recvfrom(4096)[0])
    except socket.timeout:
        break
half = len(got) // 2
print(half if len(got) % 2 == 0 and got[:half] == got[half:] else repr(got))
PY
}

for tool in python3 wine; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
cd "$work"
# Every list request is answered (each is sent twice to see extra answers);
# the per-address limit has its own test.
printf '[Option]\r\nServerIp=0.0.0.0\r\nServerPort=%s\r\nAutoStartup=false\r\nListIntervalMs=1\r\nListBurst=1000\r\n' "$port" > quorvinServer.ini
timeout 120 wine "$bin/QuorvinServer.exe" &
pid=$!
drv wait 60 >/dev/null || { echo "FAIL the dialog did not appear"; exit 1; }

expect "port field from the configuration" "$port" "$(drv text 1002)"
expect "count starts at 0" "0" "$(drv text 1007)"
drv set 1001 127.0.0.91
drv click 1
expect_soon "start button reads 実行中" "実行中" drv text 1
expect "stop button enabled" "1" "$(drv enabled 1004)"

send 127.0.0.92 '22\nAAAAAAAAAA\nalice\n58213\n' >/dev/null
send 127.0.0.93 '22\nBBBBBBBBBB\nbob\n58213\n' '22\nCCCCCCCCCC\nbob\n1\n' >/dev/null
# A list request sent after the registrations is answered after the server
# handled them: two answers, one per registered client (the second 22 from
# .93 repeats an address and port already known).
expect "list request after the registrations answered per entry" "2" "$(list_answers 127.0.0.95 2)"
expect_soon "two rows after two registrations" "2" drv rows
expect "count field 2" "2" "$(drv text 1007)"
shot="$bin/../server_gui.png"
import -window root "$shot" 2>/dev/null && echo "picture only (not checked): $shot"

drv click 1004
expect_soon "rows cleared at stop" "0" drv rows
expect_soon "count 0 at stop" "0" drv text 1007
expect_soon "start button reads 開始" "開始" drv text 1

drv click 1
expect_soon "rows back after start" "2" drv rows
expect_soon "count back after start" "2" drv text 1007
expect "list request answered per entry" "2" "$(list_answers 127.0.0.94 2)"

# Minimise to the tray and come back with a left click on the icon.
drv minimise
expect_soon "hidden when minimised" "0" drv visible
drv tray-left
expect_soon "shown again by the tray icon" "1" drv visible
# Should that fail, what the server had on screen says more than "0".
[ "$(drv visible)" = 1 ] || { echo "the server's windows:"; drv windows | sed 's/^/  /'; }

# A second instance says so and ends.
timeout 60 wine "$bin/QuorvinServer.exe" &
second=$!
expect "second instance refused" "QuorvinServerは既に起動中です。" "$(drv box confirm)"
wait "$second"

drv close
wait "$pid"; pid=
grep -q "ServerIp=127.0.0.91" quorvinServer.ini || { echo "FAIL address not written"; fails=$((fails+1)); }
grep -q "ServerPort=$port" quorvinServer.ini || { echo "FAIL port not written"; fails=$((fails+1)); }
grep -q "AutoStartup=false" quorvinServer.ini || { echo "FAIL AutoStartup not written"; fails=$((fails+1)); }
[ $fails -eq 0 ] && echo "server gui: all passed"
exit $((fails > 0))
