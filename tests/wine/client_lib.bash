# Shared helpers of the Win32 client tests under Wine (sourced by client_*.sh).
# $1 of the test is the folder with Quorvin.exe and quorvin_driver.exe.
#
# A test with the console client as its peer sets, before sourcing this file,
#   peer_ns=WORD       its network namespace is quorvin-WORD-PID and its Wine
#                      prefix build/wineprefix-WORD
#   peer_if=XX         two letters for its veth pair (qvXXw<pid>, qvXXc<pid>)
#   peer_timeout=S     the bound of the whole test in seconds
#   peer_rate=RATE     (optional) the veth pair slowed to RATE each way (tc)
#   peer_multicast=1   (optional) the multicast group routed over the pair
# and this file runs it again in a network namespace of its own (unshare -n)
# holding Quorvin.exe at 198.18.0.2, with the console client in a second one
# (cns) at 198.18.0.3, joined by a veth pair: Wine binds the UDP socket of a
# unicast address to the whole interface, so the two programs cannot share
# the fixed UDP port on one loopback, and nothing can leave the machine. That
# needs root (and tc for a rate); without it the test is skipped (exit 77).
set -u
if [ -n "${peer_ns:-}" ]; then
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  if [ -z "${QUORVIN_PEER_NETNS:-}" ]; then
    if ! unshare -n true 2>/dev/null || ! command -v ip >/dev/null ||
       { [ -n "${peer_rate:-}" ] && ! command -v tc >/dev/null; }; then
      echo "SKIP: $(basename "$0") needs network namespaces (root)${peer_rate:+ and tc}"
      exit 77
    fi
    # The display belongs to the machine's own namespace, where others find it.
    if [ -z "${DISPLAY:-}" ]; then
      root=$(cd "$here/../.." && pwd)
      source "$root/scripts/wine-env"
    fi
    exec env QUORVIN_PEER_NETNS=1 timeout "$peer_timeout" unshare -n bash "$0" "$@"
  fi
  cns="quorvin-$peer_ns-$$"
  ip netns add "$cns" || { echo "FAIL: cannot create a network namespace"; exit 1; }
  trap 'ip netns del "$cns" 2>/dev/null' EXIT
  wif=qv${peer_if}w$$ cif=qv${peer_if}c$$
  ip link add "$wif" type veth peer name "$cif"
  ip link set "$cif" netns "$cns"
  ip link set lo up
  ip addr add 198.18.0.2/24 dev "$wif"
  ip link set "$wif" up
  ip netns exec "$cns" ip link set lo up
  ip netns exec "$cns" ip addr add 198.18.0.3/24 dev "$cif"
  ip netns exec "$cns" ip link set "$cif" up
  if [ -n "${peer_rate:-}" ]; then
    tc qdisc add dev "$wif" root tbf rate "$peer_rate" burst 32kbit latency 400ms
    ip netns exec "$cns" tc qdisc add dev "$cif" root tbf rate "$peer_rate" burst 32kbit latency 400ms
  fi
  if [ -n "${peer_multicast:-}" ]; then
    ip route add 224.0.0.0/4 dev "$wif"
    ip netns exec "$cns" ip route add 224.0.0.0/4 dev "$cif"
  fi
  # A Wine prefix of the test's own: its wineserver, which owns the sockets
  # of the Wine programs, has to live in this namespace.
  export WINEPREFIX="$(cd "${1:?usage: $0 BIN_DIR}/.." && pwd)/wineprefix-$peer_ns"
  root=$(cd "$here/../.." && pwd)
  source "$root/scripts/wine-env"
fi
bin=$(cd "${1:?usage: $0 BIN_DIR}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  source "$root/scripts/wine-env"
fi
shots="$bin/../screenshots"
mkdir -p "$shots"

status=0
started_pids=()
data_dirs=()

fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }
# trip_of KEY: the trip of an ASCII trip key as the test computes it itself:
# the last ten characters of the traditional DES crypt of the key, salted
# with its second and third characters ("H." when the key is shorter; other
# characters mapped as the trip rules say).
trip_of() {
  perl -e '
    my $k = shift; my $s = substr($k . "H.", 1, 2);
    $s =~ s/[^\.-z]/./g; $s =~ tr/:;<=>?@[\\]^_`/ABCDEFGabcdef/;
    print substr(crypt($k, $s), 3, 10);' "$1"
}

# A test that cannot run here ends with 77: scripts/test counts it as skipped.
skip() { echo "SKIP: $*"; exit 77; }

# wait_value EXPECTED SECONDS COMMAND...: runs the command every 0.2 s until
# it prints EXPECTED (carriage returns dropped); the last value in `value`.
wait_value() {
  local want=$1 secs=$2 i
  shift 2
  value=""
  for ((i = 0; i < secs * 5; i++)); do
    value=$("$@" 2>/dev/null | tr -d '\r')
    [ "$value" = "$want" ] && return 0
    sleep 0.2
  done
  return 1
}

# The drivers, bounded in time.
drv() { timeout 60 wine "$bin/quorvin_driver.exe" "$@"; }
rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }

# wait_text TITLE ID REGEX SECONDS: waits until the text of control ID of
# the window TITLE (found in its panes too) matches REGEX; tells what it
# held when it does not.
wait_text() {
  local i t=""
  for ((i = 0; i < $4 * 2; i++)); do
    t=$(rdrv text "$1" "$2" 2>/dev/null | tr -d '\r')
    grep -qE -- "$3" <<<"$t" && return 0
    sleep 0.5
  done
  echo "    control $2 of '$1' holds: $(tail -c 800 <<<"$t")"
  return 1
}

# A fresh data directory inside the prefix: sets data_unix and data_win.
# Its quorvin.ini binds the client to the loopback address and to free ports,
# so nothing leaves the machine and parallel runs do not collide.
new_data_dir() {
  local name="quorvin-$1-$$"
  data_unix="$WINEPREFIX/drive_c/$name"
  data_win="C:\\$name"
  rm -rf "$data_unix"
  mkdir -p "$data_unix"
  data_dirs+=("$data_unix")
  local base=$((40000 + (RANDOM % 2000) * 2))
  tcp_port=$base
  file_port=$((base + 1))
  printf '[Option]\r\nIP=127.0.0.1\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\n' "$tcp_port" "$file_port" \
    > "$data_unix/quorvin.ini"
}

# Starts Quorvin.exe on the current data directory; its pid in client_pid.
start_client() {
  QUORVIN_DATA_DIR="$data_win" timeout 180 wine "$bin/Quorvin.exe" >/dev/null 2>&1 &
  client_pid=$!
  started_pids+=("$client_pid")
}

# Waits up to $2 seconds for process $1; its exit code in exit_code (124 when
# it had to be killed).
wait_exit() {
  local pid=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit_code=124
    return 1
  fi
  wait "$pid"
  exit_code=$?
  return 0
}

# shot NAME: a screenshot for people to look at. Nothing checks it: the
# output says so.
shot() { import -window root "$shots/$1.png" && echo "picture only (not checked): $shots/$1.png"; }

# labels TITLE: every label, button and check box of window TITLE shows its
# whole text in the UI fonts of a Japanese Windows ("MS UI Gothic" 9 pt and
# "Meiryo UI" 9 pt, as the prefix maps them) at the prefix's resolution.
labels() {
  local face out dpi=${QUORVIN_WINE_DPI:-96}
  for face in "MS UI Gothic" "Meiryo UI"; do
    if out=$(drv labelfit "$1" "$face" 9 2>&1 | tr -d '\r'); then
      pass "$1: every text fits in $face 9 pt at $dpi dpi"
    else
      fail "$1: texts cut in $face 9 pt at $dpi dpi"
      sed 's/^/    /' <<<"$out"
    fi
  done
}

# settle: posts a command to the main window that opens the interface list
# and waits for that window, then closes it. The main window handles posted
# commands in order, so every command posted to it before has been handled.
settle() {
  drv command "$main_title" 40072
  drv wait "IPアドレス一覧" 20000 >/dev/null || { fail "the interface list did not open"; return 1; }
  drv command "IPアドレス一覧" 1
  drv gone "IPアドレス一覧" 10000 || fail "the interface list stays"
}

# The value of a key in quorvin.ini (converted to UTF-8); empty when missing.
ini_value() {
  iconv -f CP932 -t UTF-8 "$data_unix/quorvin.ini" | tr -d '\r' |
    awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }'
}
ini_has() { iconv -f CP932 -t UTF-8 "$data_unix/quorvin.ini" | tr -d '\r' | grep -q "^$1="; }

cleanup() {
  local p
  for p in "${started_pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in "${data_dirs[@]}"; do
    rm -rf "$p"
  done
}
trap cleanup EXIT

# --- the console client as the peer (tests that set peer_ns) ----------------
if [ -n "${peer_ns:-}" ]; then
  linux_bin=${QUORVIN_LINUX_BIN:-$bin/../../linux/bin}
  cli="$linux_bin/quorvin-cli"
  [ -x "$cli" ] || { echo "FAIL: no quorvin-cli in $linux_bin"; exit 1; }
  cname="コンソール"
  work=$(mktemp -d /tmp/quorvin-wine-$peer_ns.XXXXXX)

  # stop_all: ends the console client and the Wine programs, removes the
  # namespace.
  stop_all() {
    [ -n "${held_pid:-}" ] && kill -CONT "$held_pid" 2>/dev/null
    [ -n "${cli_fd:-}" ] && { exec {cli_fd}>&-; } 2>/dev/null
    [ -n "${cli_pid:-}" ] && kill "$cli_pid" 2>/dev/null
    cleanup
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
    ip netns del "$cns" 2>/dev/null || true
  }
  trap stop_all EXIT

  # start_console [INI LINES]: the console client "コンソール" (trip key
  # consolekey1) at 198.18.0.3 in the second namespace, driven through a FIFO
  # and logged to $work/out; the extra lines (CR LF each) go into its
  # quorvin.ini. Waits until it entered.
  start_console() {
    printf '[Option]\r\nIP=198.18.0.3\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\n%s' \
      "${1:-}" > "$work/quorvin.ini"
    mkfifo "$work/in"
    QUORVIN_DATA_DIR="$work" ip netns exec "$cns" timeout $((peer_timeout - 40)) "$cli" --name "$cname" \
      --trip-key consolekey1 --yes < "$work/in" > "$work/out" 2>&1 &
    cli_pid=$!
    exec {cli_fd}> "$work/in"
    cli_wait '\[名前\]' 20 || { fail "console client did not enter"; cat "$work/out"; exit 1; }
  }
  say() { echo "$*" >&"$cli_fd"; }
  # lines_now: the number of the console's next output line.
  lines_now() { echo $(($(wc -l < "$work/out") + 1)); }
  # cli_wait REGEX SECONDS [FROM_LINE]: waits until the console's output (from
  # line FROM_LINE on) matches.
  cli_wait() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
      tail -n +"${3:-1}" "$work/out" | grep -qE -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  # console_find ROOM: the console client searches 198.18.0.2 until it lists
  # the room ROOM; its row number in `row` (1 when it never came).
  console_find() {
    local from i
    from=$(lines_now)
    say /searchip 198.18.0.2
    row=""
    for ((i = 0; i < 40; i++)); do
      say /found
      sleep 0.3
      row=$(tail -n +"$from" "$work/out" | grep -E "^\[検索\] [0-9]+: $1  " | tail -1 |
            sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
      [ -n "$row" ] && return 0
    done
    return 1
  }
  # console_room ROOM: prints the console's own number of the room ROOM
  # (from /rooms); 1 when it does not list the room.
  console_room() {
    local from
    from=$(lines_now)
    say /rooms
    cli_wait "^#[0-9]+ $1 " 10 "$from" || return 1
    tail -n +"$from" "$work/out" | grep -E "^#[0-9]+ $1 " | tail -1 | sed -E 's/^#([0-9]+) .*/\1/'
  }
  # --- What the console prints about offers; its format is written here
  # alone. console_offer FILE SECONDS: waits until the console client printed
  # its line about an offer of FILE (a regex), "[#R ROOM] [オファー N]
  # PUBLISHER: FILE SIZE  /fetch N で受信します。"; prints N.
  console_offer() {
    local i n
    for ((i = 0; i < $2 * 10; i++)); do
      n=$(grep -E "\[オファー [0-9]+\] .*: $1 [0-9,]+Byte " "$work/out" | tail -1 | sed -E 's/.*\[オファー ([0-9]+)\].*/\1/')
      [ -n "$n" ] && { echo "$n"; return 0; }
      sleep 0.1
    done
    return 1
  }
  # console_hold / console_release: the console client stops running
  # altogether (SIGSTOP: it reads and sends nothing) and goes on.
  console_hold() {
    held_pid=$(cut -d' ' -f1 "/proc/$cli_pid/task/$cli_pid/children" 2>/dev/null)
    [ -n "$held_pid" ] && kill -STOP "$held_pid"
  }
  console_release() { [ -n "${held_pid:-}" ] && kill -CONT "$held_pid"; held_pid=""; }
  # console_ends: /quit, then the console client must end.
  console_ends() {
    local i
    say /quit
    for ((i = 0; i < 100; i++)); do kill -0 "$cli_pid" 2>/dev/null || return 0; sleep 0.1; done
    fail "the console client did not end after /quit"
  }
  # peer_result: the test's exit, with the console's last lines when it failed.
  peer_result() {
    if [ "$status" != 0 ]; then
      echo "---- console client"
      tail -40 "$work/out"
    fi
    exit $status
  }
fi

entry_title="Quorvin...Entry"
main_title="Quorvin 0.98.2β"

# Enters through the entry window with name $1 and key $2, accepting the
# new-account question when it comes. Returns 1 when no main window appears.
enter_as() {
  drv settext "$entry_title" 1002 "$1" >/dev/null
  drv settext "$entry_title" 1068 "$2" >/dev/null
  drv command "$entry_title" 1
  local i
  for ((i = 0; i < 300; i++)); do
    drv visible "$main_title" && return 0
    if drv visible "確認"; then drv msgbox "確認" 6 2000 >/dev/null; fi
    sleep 0.2
  done
  return 1
}
