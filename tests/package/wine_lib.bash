# Shared by zip.sh and installer.sh: a Wine prefix of its own for the
# package tests (build/wineprefix-package), the GUI driver and screenshots.
# $1 of the test is the dist folder.
set -u
dist=$(cd "${1:?usage: $0 DIST_DIR}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$(tr -d ' \t\r\n' < "$root/VERSION")
winbin="$root/build/windows/bin"
export WINEPREFIX="$root/build/wineprefix-package"
# No menu entries or icons for the host desktop from the Start-menu shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
source "$root/scripts/wine-env"
shots="$root/build/screenshots"
mkdir -p "$shots"

status=0
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }
shot() { import -window root "$shots/$1.png" && echo "screenshot: $shots/$1.png"; }
drv() { timeout 90 wine "$winbin/quorvin_driver.exe" "$@"; }

if [ ! -f "$winbin/quorvin_driver.exe" ]; then
  echo "FAIL: $winbin/quorvin_driver.exe missing (scripts/build windows)"
  exit 1
fi

# Windows folders of the prefix's user as Unix paths.
win_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }

# The data folder Documents\Quorvin, made a real folder of this prefix (Wine
# links Documents to the host's when there is one) holding a quorvin.ini that
# keeps the client on the loopback address and free ports. Sets data_unix.
prepare_documents() {
  local profile docs
  profile=$(unix_path "$(win_env USERPROFILE)")
  docs="$profile/Documents"
  if [ -L "$docs" ]; then rm -f "$docs"; fi
  mkdir -p "$docs"
  data_unix="$docs/Quorvin"
  rm -rf "$data_unix"
  mkdir -p "$data_unix"
  local base=$((40000 + (RANDOM % 2000) * 2))
  printf '[Option]\r\nIP=127.0.0.1\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\n' "$base" "$((base + 1))" \
    > "$data_unix/quorvin.ini"
}

# Starts a Windows program ($1, Windows or Unix path) in the background; pid in
# started_pid.
started_pids=()
start_program() {
  timeout 180 wine "$1" >/dev/null 2>&1 &
  started_pid=$!
  started_pids+=("$started_pid")
}

# Waits up to $2 seconds for process $1 to end; its exit code in exit_code.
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
}

# The entry window of a started Quorvin.exe: shown (screenshot $1), then
# closed, and the program ends with exit code 0.
entry_window_check() {
  local name=$1 pid=$2
  if drv wait "Quorvin...Entry" 60000 >/dev/null; then
    pass "$name: entry window shown"
    sleep 0.5   # let the dialog finish painting before the screenshot
    shot "$name"
    drv close "Quorvin...Entry" >/dev/null
    wait_exit "$pid" 30
    [ "$exit_code" = 0 ] && pass "$name: ended with exit code 0" || fail "$name: exit code $exit_code"
  else
    fail "$name: no entry window"
    shot "$name-failure"
  fi
}

# The version resource of a PE file: prints "FILEVERSION a.b.c.d" and the
# FileVersion and ProductVersion strings.
pe_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
sig = data.find(struct.pack("<I", 0xFEEF04BD))
if sig < 0:
    sys.exit("no VS_FIXEDFILEINFO")
ms, ls = struct.unpack_from("<II", data, sig + 8)
print("FILEVERSION %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
for key in ("FileVersion", "ProductVersion"):
    k = (key + "\0").encode("utf-16le")
    i = data.find(k, sig)
    if i < 0:
        print("%s ?" % key)
        continue
    i += len(k)
    i += (-i) % 4
    end = i
    while data[end:end + 2] != b"\0\0":
        end += 2
    print("%s %s" % (key, data[i:end].decode("utf-16le")))
PY
}

cleanup_wine() {
  local p
  for p in "${started_pids[@]+"${started_pids[@]}"}"; do kill "$p" 2>/dev/null; done
  # Only this test's prefix: its own wineserver and programs end.
  wineserver -k 2>/dev/null
}
