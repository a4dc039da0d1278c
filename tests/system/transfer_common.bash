# Helpers of the file transfer system tests (tests/system/transfer_*.sh), on
# top of rooms_common.bash (which brings pick_addresses): test files, a room with
# its members, and the offers and publications the console numbers.
# Sourced by the tests; not a test by itself.

source "$(dirname "${BASH_SOURCE[0]}")/rooms_common.bash"

need_tools sha256sum head stat ss mkfifo timeout python3

# data_of KEY: the client's data directory; download_of KEY: where it saves.
data_of() { echo "$WORK/$1"; }
download_of() { echo "$WORK/$1/download"; }

# make_file PATH BYTES: a file of random bytes.
make_file() { head -c "$2" /dev/urandom >"$1"; }

sha_of() { sha256sum "$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# host_room KEY NAME: the client creates room NAME; prints its number.
host_room() {
    local n
    say "$1" /create max=10 "$2"
    wait_for "$1" 'ルーム [0-9]+ を作成しました' 10 || { fail "$1 did not create $2"; return 1; }
    n=$(room_of "$1" "$2")
    [ -n "$n" ] || { fail "$1 does not list the room $2 it created"; return 1; }
    echo "$n"
}

# join_room KEY HOSTKEY HOSTIP ROOMNAME COUNT: KEY enters the room and waits
# until it counts COUNT members.
join_room() {
    local from fromHost
    from=$(lines_of "$1")
    fromHost=$(lines_of "$2")
    enter_by_address "$1" "$3" "$4" || return 1
    wait_since "$1" "$from" "人数: $5/" 10 || { fail "$1 did not enter $4"; return 1; }
    # The host counts the newcomer a moment later; what it sends to the room
    # before that does not reach the newcomer.
    wait_since "$2" "$fromHost" "人数: $5/" 10 || { fail "$2 did not count $1 in $4"; return 1; }
}

# --- What the console prints about offers and transfers. Its formats are
# written here alone, so that a change of them is made in one place.

# item_re KIND N REST: the regex of a numbered line about an offer
# ("オファー") or a publication ("公開") N (itself a regex, e.g. [0-9]+):
# "[オファー 3] REST".
item_re() { echo "\[$1 $2\] $3"; }

# wait_item KEY FROM KIND FILE [SECONDS]: waits until the client printed,
# after its first FROM lines, the numbered line of an offer or a publication
# of FILE; prints its number.
wait_item() {
    local key=$1 from=$2 kind=$3 file=$4 secs=${5:-10} i n
    for ((i = 0; i < secs * 10; i++)); do
        n=$(since "$key" "$from" | grep -E "$(item_re "$kind" '[0-9]+' ".*$file ")" | tail -1 |
            sed -E "s/.*\[$kind ([0-9]+)\].*/\1/")
        [ -n "$n" ] && { echo "$n"; return 0; }
        sleep 0.1
    done
    return 1
}

# offers_line KEY KIND N: the line of /offers about offer or publication N,
# without its "[KIND N] ": "#ROOM ROOMNAME  PUBLISHER  FILE  SIZEByte  STATE".
offers_line() {
    ask "$1" /offers | grep -E "^$(item_re "$2" "$3" '')" | tail -1 | sed -E "s/^\[$2 $3\] //"
}

# transfers_line KEY PEER FILE: the newest row of /transfers for FILE with
# PEER (regexes), without its number, peer and file: "STATE  DONE / SIZE  P% ..."
# with " (終了)" at the end of a row that has ended.
transfers_line() {
    ask "$1" /transfers | grep -E "^[0-9]+  $2  $3  " | tail -1 | sed -E "s/^[0-9]+  $2  $3  //"
}

# watch_request FROM TO PORT OUT SECONDS: in the background, watches the
# loopback interface for the data request "31" (plain: the sender's transfer
# ID, then the offset to send from) that FROM sends to TO:PORT, and writes
# "ID OFFSET" to OUT once seen ("not seen" at the end of SECONDS). Reading
# the interface needs the raw packet privilege; without it OUT says "no
# privilege". Returns once the watch runs; its process is WATCH_PID.
watch_request() {
    rm -f "$4" "$4.ready"
    timeout "$(($5 + 5))" python3 - "$@" <<'PY' &
import re, socket, struct, sys, time
src, dst, port, out, secs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
try:
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    s.bind(("lo", 0))
except PermissionError:
    open(out, "w").write("no privilege\n")
    open(out + ".ready", "w").close()
    sys.exit(0)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.settimeout(0.2)
open(out + ".ready", "w").close()
# A plain packet: four digits of length, "\n0\n", the type's length, the type.
request = re.compile(rb"[0-9]{4}\n0\n0002\n31([0-9]{5})\n([0-9]+)\n")
streams = {}
end = time.time() + secs
while time.time() < end:
    try:
        frame, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    if addr[2] == socket.PACKET_OUTGOING:  # loopback shows each frame twice
        continue
    ip = frame[14:]
    if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
        continue
    if socket.inet_ntoa(ip[12:16]) != src or socket.inet_ntoa(ip[16:20]) != dst:
        continue
    tcp = ip[(ip[0] & 15) * 4:struct.unpack("!H", ip[2:4])[0]]
    if len(tcp) < 20 or struct.unpack("!H", tcp[2:4])[0] != port:
        continue
    sport = struct.unpack("!H", tcp[0:2])[0]
    data = streams.get(sport, b"") + tcp[(tcp[12] >> 4) * 4:]
    streams[sport] = data[-4096:]
    m = request.search(data)
    if m:
        open(out, "w").write("%d %d\n" % (int(m.group(1)), int(m.group(2))))
        sys.exit(0)
open(out, "w").write("not seen\n")
PY
    WATCH_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [ -e "$4.ready" ] && return 0
        sleep 0.1
    done
    fail "the watch of the data request did not start"
    return 1
}

# empty_dir PATH: the folder exists and holds nothing.
empty_dir() { [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; }

# wait_size PATH BYTES SECONDS: waits until the file holds at least BYTES.
wait_size() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        [ "$(size_of "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

# publish KEY ROOM PATH: publishes and prints the publication's number once
# the client numbered it (after the hash when resume is on).
publish() {
    local from n
    from=$(lines_of "$1")
    say "$1" /publish "$2" "$3"
    n=$(wait_item "$1" "$from" 公開 "$(basename "$3")" 60) || { fail "$1 did not publish $3"; return 1; }
    echo "$n"
}

# cli_pid KEY: the client's own process (CLIENT_PID is the `timeout` around it).
cli_pid() {
    local p
    p=$(cat "/proc/${CLIENT_PID[$1]}/task/${CLIENT_PID[$1]}/children" 2>/dev/null)
    echo "${p%% *}"
}

# throttle KEY: the client runs about one part in twenty of the time, so a
# transfer over loopback lasts long enough to act on it; until unthrottle KEY
# (or 30 s at the most).
declare -A THROTTLE_PID
throttle() {
    local pid
    pid=$(cli_pid "$1")
    [ -n "$pid" ] || { fail "no process of $1 to slow down"; return 1; }
    touch "$WORK/throttle.$1"
    (
        for ((i = 0; i < 300; i++)); do
            [ -e "$WORK/throttle.$1" ] || break
            kill -STOP "$pid" 2>/dev/null || break
            sleep 0.1
            kill -CONT "$pid" 2>/dev/null
            sleep 0.003
        done
        kill -CONT "$pid" 2>/dev/null
    ) &
    THROTTLE_PID[$1]=$!
}
unthrottle() {
    rm -f "$WORK/throttle.$1"
    [ -n "${THROTTLE_PID[$1]:-}" ] && wait "${THROTTLE_PID[$1]}" 2>/dev/null
    unset "THROTTLE_PID[$1]"
}
unthrottle_all() {
    local k
    for k in "${!THROTTLE_PID[@]}"; do unthrottle "$k"; done
}

# hold KEY / release KEY: the client stops running altogether (it reads
# nothing, so what is sent to it waits in the socket buffers) and goes on.
declare -A HELD
hold() {
    local pid
    pid=$(cli_pid "$1")
    [ -n "$pid" ] || { fail "no process of $1 to hold"; return 1; }
    kill -STOP "$pid" && HELD[$1]=$pid
}
release() {
    [ -n "${HELD[$1]:-}" ] && kill -CONT "${HELD[$1]}" 2>/dev/null
    unset "HELD[$1]"
}
release_all() {
    local k
    for k in "${!HELD[@]}"; do release "$k"; done
    unthrottle_all
}

# wait_begun PATH SECONDS: waits until the file holds something, looking
# every 5 ms without starting a process (a transfer over loopback is fast:
# the test holds the receiver right after).
mkfifo "$WORK/nap"
exec {NAP_FD}<>"$WORK/nap"
wait_begun() {
    local i
    for ((i = 0; i < $2 * 200; i++)); do
        [ -s "$1" ] && return 0
        read -r -t 0.005 -u "$NAP_FD" _ || true
    done
    return 1
}

# wait_file PATH SECONDS: waits until the file exists (a download gets its
# finished name after "受信完了", once the sender has closed the connection).
wait_file() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
