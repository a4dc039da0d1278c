# Shared helpers of the Win32 client tests under Wine (sourced by client_*.sh).
# $1 of the test is the folder with Quorvin.exe and quorvin_driver.exe.
set -u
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

# The driver, bounded in time.
drv() { timeout 60 wine "$bin/quorvin_driver.exe" "$@"; }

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
