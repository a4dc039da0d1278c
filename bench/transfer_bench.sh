#!/usr/bin/env bash
# The file-transfer benchmark: the engine's sending and receiving workers in
# two processes over loopback (bench/tools/transfer_peer), plain and encrypted,
# then two real console clients publishing and fetching the file through a
# room (bench/transfer_clients.sh, in a private network namespace: needs
# unshare -n), next to their references on the same machine in the same run:
#   plain      a raw TCP stream copy of the same file to a file on the same
#              file system: 64 KiB reads, send, 64 KiB writes
#   encrypted  Blowfish-CBC on one core over packet-sized blocks
#   SHA-256    FileHashSHA256 against sha256sum on the same (cached) file
# and the peak resident size of both ends for two file sizes.
# Built with optimisation in build/bench (Release). Best of $BENCH_REPEAT runs.
#   BENCH_MIB      sizes in MiB (default "64 512")
#   BENCH_REPEAT   runs of each measurement (default 3)
#   BENCH_VETH=1   also over a veth pair between two network namespaces
#                  (198.18.0.1/.2, created and removed here; needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
sizes=${BENCH_MIB:-64 512}
repeat=${BENCH_REPEAT:-3}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TESTS=OFF \
  -DQUORVIN_BENCH=ON >/dev/null
ninja -C "$build" transfer_peer quorvin-cli >/dev/null
peer="$build/bin/transfer_peer"
work=$(mktemp -d /tmp/quorvin_bench_XXXXXX)
ns_a="" ns_b=""
cleanup() {
  [ -n "$ns_a" ] && ip netns del "$ns_a" 2>/dev/null
  [ -n "$ns_b" ] && ip netns del "$ns_b" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
port=$((43000 + $$ % 1000))

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
best() { sort -g | tail -1; }

# run_pair SENDER_CMD... -- RECEIVER_CMD...: starts the sender, waits for it to
# listen, runs the receiver; prints both result lines.
run_pair() {
  local snd=() rcv=()
  while [ "$1" != "--" ]; do snd+=("$1"); shift; done
  shift
  rcv=("$@")
  port=$((port + 1))
  local fifo="$work/fifo.$port"
  mkfifo "$fifo"
  "${snd[@]/PORT/$port}" > "$fifo" &
  local spid=$!
  exec 9<"$fifo"
  read -r -t 20 line <&9 || { echo "sender did not listen" >&2; kill "$spid"; return 1; }
  "${rcv[@]/PORT/$port}"
  cat <&9
  exec 9<&-
  wait "$spid"
  rm -f "$fifo"
}

echo "machine: $(nproc) cores, $(uname -r); build: $build (Release)"
for mib in $sizes; do
  src="$work/src-$mib.bin"
  head -c "$((mib * 1048576))" /dev/urandom > "$src"
  size=$((mib * 1048576))
  cat "$src" > /dev/null  # in the page cache for every contender
  echo "== $mib MiB"
  ref="" plain="" enc="" shw="" rhw="" eshw="" erhw="" cpu=""
  for i in $(seq "$repeat"); do
    rm -rf "$work/out" "$work/recv"; mkdir -p "$work/out" "$work/recv"
    r=$(run_pair "$peer" ref-send "$src" PORT -- "$peer" ref-recv "$work/out/ref.bin" PORT)
    ref="$ref $(echo "$r" | grep ref-recv | field mib_s)"
    cmp -s "$src" "$work/out/ref.bin" || { echo "raw copy: file differs"; exit 1; }
    rm -rf "$work/out" "$work/recv"; mkdir -p "$work/recv"
    r=$(run_pair "$peer" send "$src" PORT -- "$peer" recv "$work/recv" "$size" PORT)
    plain="$plain $(echo "$r" | grep side=recv | field mib_s)"
    shw=$(echo "$r" | grep side=send | field hwm_kib); rhw=$(echo "$r" | grep side=recv | field hwm_kib)
    cpu="plain: sender $(echo "$r" | grep side=send | field cpu_s) s, receiver $(echo "$r" | grep side=recv | field cpu_s) s"
    cmp -s "$src" "$work/recv/download/bench.bin" || { echo "plain transfer: file differs"; exit 1; }
    rm -rf "$work/recv"; mkdir -p "$work/recv"
    r=$(run_pair "$peer" send "$src" PORT enc -- "$peer" recv "$work/recv" "$size" PORT enc)
    enc="$enc $(echo "$r" | grep side=recv | field mib_s)"
    eshw=$(echo "$r" | grep side=send | field hwm_kib); erhw=$(echo "$r" | grep side=recv | field hwm_kib)
    cpu="$cpu; encrypted: sender $(echo "$r" | grep side=send | field cpu_s) s, receiver $(echo "$r" | grep side=recv | field cpu_s) s"
    ecpu=$(printf '%s\n' "$(echo "$r" | grep side=send | field cpu_s)" "$(echo "$r" | grep side=recv | field cpu_s)" | best)
    cmp -s "$src" "$work/recv/download/bench.bin" || { echo "encrypted transfer: file differs"; exit 1; }
  done
  rm -rf "$work/out" "$work/recv"
  refb=$(echo $ref | tr ' ' '\n' | best)
  plainb=$(echo $plain | tr ' ' '\n' | best)
  encb=$(echo $enc | tr ' ' '\n' | best)
  bfs="" bfc=""
  for i in $(seq "$repeat"); do
    r=$("$peer" bf 1)
    bfs="$bfs $(echo "$r" | field mib_s)"; bfc="$bfc $(echo "$r" | field cpu_mib_s)"
  done
  bf=$(echo $bfs | tr ' ' '\n' | best); bfcb=$(echo $bfc | tr ' ' '\n' | best)
  printf 'raw TCP copy (reference)     %8.1f MiB/s   runs:%s\n' "$refb" "$ref"
  printf 'transfer, plain              %8.1f MiB/s   runs:%s   %.2fx reference\n' "$plainb" "$plain" \
    "$(echo "$plainb / $refb" | bc -l)"
  printf 'Blowfish-CBC, one core       %8.1f MiB/s   runs:%s\n' "$bf" "$bfs"
  printf 'transfer, encrypted          %8.1f MiB/s   runs:%s   %.2fx Blowfish-CBC\n' "$encb" "$enc" \
    "$(echo "$encb / $bf" | bc -l)"
  printf 'peak resident (VmHWM)        plain: sender %s KiB, receiver %s KiB; encrypted: sender %s KiB, receiver %s KiB\n' \
    "$shw" "$rhw" "$eshw" "$erhw"
  printf 'processor time (last run)    %s\n' "$cpu"
  # On a busy machine the rates above depend on the share of the processors
  # each process gets; per processor second they do not. The busier end of
  # the encrypted transfer against Blowfish-CBC, both per processor second:
  # the ratio an otherwise idle machine would show (each end has a core).
  printf 'per processor second         Blowfish-CBC %.1f MiB; encrypted transfer, busier end %.1f MiB   %.2fx\n' \
    "$bfcb" "$(echo "$mib / $ecpu" | bc -l)" "$(echo "$mib / $ecpu / $bfcb" | bc -l)"
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    rm -rf "$work/clients"; mkdir -p "$work/clients"
    cp "$src" "$work/clients/bench-$mib.bin"
    if c=$(unshare -n bash "$root/bench/transfer_clients.sh" "$build/bin" "$work/clients/bench-$mib.bin" "$repeat"); then
      cp_=$(echo "$c" | grep 'mode=plain' | field mib_s | tr '\n' ' ')
      ce_=$(echo "$c" | grep 'mode=enc' | field mib_s | tr '\n' ' ')
      cpb=$(echo $cp_ | tr ' ' '\n' | best); ceb=$(echo $ce_ | tr ' ' '\n' | best)
      printf 'clients, plain               %8.1f MiB/s   runs: %s  %.2fx reference\n' "$cpb" "$cp_" \
        "$(echo "$cpb / $refb" | bc -l)"
      printf 'clients, encrypted           %8.1f MiB/s   runs: %s  %.2fx Blowfish-CBC\n' "$ceb" "$ce_" \
        "$(echo "$ceb / $bf" | bc -l)"
      printf 'clients, peak resident       sender %s KiB, receiver %s KiB\n' \
        "$(echo "$c" | grep clients-hwm | field sender_kib)" "$(echo "$c" | grep clients-hwm | field receiver_kib)"
    else
      echo "clients: the run between two console clients failed"
    fi
    rm -rf "$work/clients"
  else
    echo "clients: skipped (needs root for a private network namespace)"
  fi
  hs="" ss=""
  for i in $(seq "$repeat"); do
    hs="$hs $("$peer" hash "$src" | field mib_s)"
    t0=$(date +%s.%N); sha256sum "$src" > /dev/null; t1=$(date +%s.%N)
    ss="$ss $(echo "$mib / ($t1 - $t0)" | bc -l | xargs printf '%.1f')"
  done
  hb=$(echo $hs | tr ' ' '\n' | best); sb=$(echo $ss | tr ' ' '\n' | best)
  printf 'sha256sum                    %8.1f MiB/s   runs:%s\n' "$sb" "$ss"
  printf 'FileHashSHA256               %8.1f MiB/s   runs:%s   %.2fx sha256sum\n' "$hb" "$hs" \
    "$(echo "$hb / $sb" | bc -l)"
  if [ "${BENCH_VETH:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
    ns_a="qbench-a-$$" ns_b="qbench-b-$$"
    ip netns add "$ns_a"; ip netns add "$ns_b"
    ip link add "qv-a$$" netns "$ns_a" type veth peer name "qv-b$$" netns "$ns_b"
    ip -n "$ns_a" addr add 198.18.0.1/24 dev "qv-a$$"; ip -n "$ns_b" addr add 198.18.0.2/24 dev "qv-b$$"
    ip -n "$ns_a" link set "qv-a$$" up; ip -n "$ns_b" link set "qv-b$$" up
    ip -n "$ns_a" link set lo up; ip -n "$ns_b" link set lo up
    vref="" vplain=""
    for i in $(seq "$repeat"); do
      rm -rf "$work/out" "$work/recv"; mkdir -p "$work/out" "$work/recv"
      r=$(BENCH_IP=198.18.0.1 run_pair ip netns exec "$ns_a" "$peer" ref-send "$src" PORT -- \
          ip netns exec "$ns_b" "$peer" ref-recv "$work/out/ref.bin" PORT)
      vref="$vref $(echo "$r" | grep ref-recv | field mib_s)"
      r=$(BENCH_IP=198.18.0.1 BENCH_PEER_IP=198.18.0.2 run_pair ip netns exec "$ns_a" "$peer" send "$src" PORT -- \
          ip netns exec "$ns_b" "$peer" recv "$work/recv" "$size" PORT)
      vplain="$vplain $(echo "$r" | grep side=recv | field mib_s)"
    done
    rm -rf "$work/out" "$work/recv"
    ip netns del "$ns_a"; ip netns del "$ns_b"; ns_a="" ns_b=""
    vr=$(echo $vref | tr ' ' '\n' | best); vp=$(echo $vplain | tr ' ' '\n' | best)
    printf 'veth: plain TCP copy         %8.1f MiB/s   runs:%s\n' "$vr" "$vref"
    printf 'veth: transfer, plain        %8.1f MiB/s   runs:%s   %.2fx reference\n' "$vp" "$vplain" \
      "$(echo "$vp / $vr" | bc -l)"
  fi
  rm -f "$src"
done
