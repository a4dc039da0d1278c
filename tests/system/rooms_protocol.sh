#!/bin/bash
# A host and two joiners on three loopback addresses: entering by address,
# member counts, arrival lines, a multi-line chat text, a gap in the member
# slots, a member leaving and its slot reused, and the host leaving.
set -u
source "$(dirname "$0")/rooms_common.bash"
trap cleanup_clients EXIT

start_client A 127.0.0.61 alice alicekey1
start_client B 127.0.0.62 bob bobkey11
start_client C 127.0.0.63 carol carolkey1

# Each client numbers rooms its own way; make sure the three numbers for the
# room differ, so that a mix-up of whose number a packet carries shows.
for k in B C C; do
    say $k /create max=2 使い捨て
    expect $k 'ルーム [0-9]+ を作成しました' 5 "$k throw-away room"
    say $k /leave "$(room_of $k 使い捨て)"
    [ -z "$(room_of $k 使い捨て)" ] || fail "$k still holds the throw-away room"
done

say A /create max=5 談話室
expect A 'ルーム [0-9]+ を作成しました' 5 "room created"
RA=$(room_of A 談話室)

enter_by_address B 127.0.0.61 談話室
expect B '人数: 2/5人' 10 "bob in the room"
expect A 'bob\([^)]+\)さんが入室しました。' 5 "host logs bob's arrival"
enter_by_address C 127.0.0.61 談話室
expect C '人数: 3/5人' 10 "carol in the room"
expect A 'carol\([^)]+\)さんが入室しました。' 5 "host logs carol's arrival"
expect B 'carol\([^)]+\)さんが入室しました。' 5 "bob logs carol's arrival"

RB=$(room_of B 談話室)
RC=$(room_of C 談話室)
[ "$RA" != "$RB" ] && [ "$RA" != "$RC" ] && [ "$RB" != "$RC" ] || fail "room numbers $RA $RB $RC not distinct"
for k in "A $RA" "B $RB" "C $RC"; do
    set -- $k
    n=$(members_count "$1" "$2")
    [ "$n" = "3/5" ] || fail "$1 counts $n members, not 3/5"
done

# A chat text of three lines arrives whole and unchanged at both others.
say B /say "$RB" 一行目 first\\n二行目 second\\n三行目 "  third"
for k in A C; do
    expect $k '\] bob : 一行目 first$' 5 "$k got line 1"
    expect $k '\] 二行目 second$' 5 "$k got line 2"
    expect $k '\]   third$|\] 三行目   third$' 5 "$k got line 3"
done
# A line from each of the other two reaches everyone after carol's arrival
# was settled everywhere; by then a second arrival line for carol would have
# been printed.
say A /say "$RA" after carol came
say C /say "$RC" carol is settled
expect B '\] alice : after carol came$' 5 "bob hears alice after carol's arrival"
expect B '\] carol : carol is settled$' 5 "bob hears carol after her arrival"
expect C '\] alice : after carol came$' 5 "carol hears alice after her arrival"
expect A '\] carol : carol is settled$' 5 "alice hears carol after her arrival"
[ "$(count_of A 'carol\([^)]+\)さんが入室しました。')" = 1 ] || fail "host logged carol more than once"
[ "$(count_of B 'carol\([^)]+\)さんが入室しました。')" = 1 ] || fail "bob logged carol more than once"
[ "$(count_of C 'さんが入室しました。')" = 0 ] || fail "carol logged an arrival of her own"

# Bob leaves: his slot (1) becomes a gap before carol's (2).
say B /leave "$RB"
expect A 'bob\([^)]+\)さんが退室しました。' 5 "host logs bob leaving"
expect C 'bob\([^)]+\)さんが退室しました。' 5 "carol logs bob leaving"
[ "$(members_count A "$RA")" = "2/5" ] || fail "host still counts bob"
say A /say "$RA" over the gap
expect C '\] alice : over the gap$' 5 "the send walk reaches carol past the free slot"

# Bob comes back and gets the freed slot 1 again.
back=$(lines_of B)
enter_by_address B 127.0.0.61 談話室
wait_since B "$back" '人数: 3/5人' 10 || fail "bob back in the room (no '人数: 3/5人' after his return)"
RB=$(room_of B 談話室)
ask B /rooms | grep -qE "^#$RB 談話室  3/5人  席1$" || fail "bob did not get slot 1 back"

# The host leaves: member-left line, then the host notice; the others talk on.
say A /leave "$RA"
for k in B C; do
    expect $k 'alice\([^)]+\)さんが退室しました。' 5 "$k logs the host leaving"
    expect $k 'ホストが退室しました。この部屋は新しいユーザーを受け入れられません。' 5 "$k shows the host notice"
done
left=$(grep -nE 'alice\([^)]+\)さんが退室しました。' "$WORK/C/out" | head -1 | cut -d: -f1)
notice=$(grep -nE 'ホストが退室しました。' "$WORK/C/out" | head -1 | cut -d: -f1)
[ -n "$left" ] && [ -n "$notice" ] && [ "$left" -lt "$notice" ] || fail "host notice before the member-left line"
say C /say "$RC" still here
expect B '\] carol : still here$' 5 "members still talk after the host left"

quit_all A B C
finish
