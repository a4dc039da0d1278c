#!/usr/bin/env bash
# Soak test, not part of CI: long runs on loopback that look for lost,
# doubled or reordered chat lines and for memory that keeps growing.
#
#   room    a room of 50 console clients on 127.0.5.x exchanging 20,000 chat
#           lines spread over the clients and the duration; every line must
#           reach every other member exactly once, each sender's lines in
#           order; each client's VmRSS is sampled (first, last, max).
#   server  the rendezvous daemon with 10,000 clients registered from
#           distinct address and port pairs on 127.0.6.x, probed every few
#           seconds: nine in ten answer (and register again every 60 s,
#           as real clients do) and must stay, the others must be dropped
#           after one probe; list requests must keep being answered with the
#           whole list; the daemon's VmRSS is sampled.
#
# Usage: tests/soak/room_soak.sh [--part room|server|both] [--minutes M]
#                                [--lines N] [--clients N] [--registrations N] [BIN_DIR]
# Defaults: both parts, 10 minutes each, 20,000 lines, 50 clients, 10,000
# registrations, build/linux/bin. Exit 0 when every check held.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
part=both minutes=10 lines=20000 clients=50 regs=10000 bin=$root/build/linux/bin
while [ $# -gt 0 ]; do
  case $1 in
    --part) part=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --registrations) regs=$2; shift 2 ;;
    -h|--help) sed -n 2,20p "$0"; exit 0 ;;
    *) bin=$1; shift ;;
  esac
done
for p in quorvin-cli quorvin-server; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p (build first)"; exit 1; }
done
command -v python3 >/dev/null || { echo "python3 is needed"; exit 1; }
# One descriptor per registered socket, and a client's pipes.
ulimit -n $((regs + 4096)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/quorvin-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
if [ "$part" = room ] || [ "$part" = both ]; then
  python3 "$root/tests/soak/room_soak.py" room "$bin" "$work/room" "$minutes" "$lines" "$clients" || status=1
fi
if [ "$part" = server ] || [ "$part" = both ]; then
  python3 "$root/tests/soak/room_soak.py" server "$bin" "$work/server" "$minutes" "$regs" || status=1
fi
exit "$status"
