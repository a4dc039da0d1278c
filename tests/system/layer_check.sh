#!/usr/bin/env bash
# The layer check of the build (cmake/check_layers.cmake) on a tree of one
# file per case: what it lets through and what it stops, with the line that
# names the file and its include.
# Usage: layer_check.sh <bin dir>   (the bin dir is not used)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
script="$root/cmake/check_layers.cmake"
command -v cmake >/dev/null || { echo "SKIP: cmake is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_layer_check.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
n=0
# folder | include | expected (ok: passes; stop: the build stops on it)
while IFS='|' read -r folder inc want; do
    [ -n "$folder" ] || continue
    tree="$work/case$((++n))"
    mkdir -p "$tree/$folder"
    printf '#include "%s"\n' "$inc" > "$tree/$folder/probe.cpp"
    out=$(cmake -DROOT="$tree" -P "$script" 2>&1)
    rc=$?
    if [ "$want" = ok ] && [ $rc -ne 0 ]; then
        echo "FAIL: $folder including $inc was stopped:"; echo "$out"; failures=$((failures + 1))
    elif [ "$want" = stop ] && { [ $rc -eq 0 ] || ! grep -qF "$folder/probe.cpp includes \"$inc\"" <<<"$out"; }; then
        echo "FAIL: $folder including $inc was not stopped (rc $rc):"; echo "$out"; failures=$((failures + 1))
    fi
done <<'CASES'
client/cli|messages/mailpackets.h|ok
client/win32|rooms/rooms_ui.h|ok
client/win32|transfer/transfer_ui.h|ok
client/app|rooms/lists.h|ok
client/messages|transport/connections.h|ok
client/cli|rooms/lists.h|stop
client/cli|transport/connections.h|stop
client/win32|rooms/lists.h|stop
client/win32|transport/connections.h|stop
client/win32|transfer/transfers.h|stop
client/cli|transfer/fileconns.h|stop
client/rooms|messages/mailpackets.h|stop
client/base|transport/packet.h|stop
CASES

[ $failures -eq 0 ] || exit 1
echo "PASS: layer check"
