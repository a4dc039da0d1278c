#!/bin/bash
# The length limit of a simple message between two console clients on
# loopback addresses. A message travels in one encrypted packet of at most
# 1500 bytes: 1477 bytes of body, which for "0\n" + length line + text + "\n"
# leaves 1469 bytes of text. Longer texts (counted in bytes, a full-width
# character being two) are refused by the sender with the limit and the
# text's length, and nothing reaches the peer; texts of exactly the limit
# arrive whole. An attachment's lines take room from the text: the refusal
# states the lower limit that the packet layout leaves, and a text of that
# length arrives whole with its attachment.
set -u
source "$(dirname "$0")/messages_common.bash"
trap cleanup_clients EXIT

pick_addresses 200 219 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
host_room A lounge >/dev/null
join_room B A "$IP_A" lounge 2
U=$(user_no B alice)
[ -n "$U" ] || fail "/users of bob does not list alice"

# repeat TEXT N: TEXT N times.
repeat() {
    local out="" i
    for ((i = 0; i < $2; i++)); do out+=$1; done
    printf '%s' "$out"
}
# longest_text HEAD: the longest text of a "30" body whose first HEAD bytes
# come before the text's length line. A packet is at most 1500 bytes: 7 of
# outer header, then whole 8-byte blocks (1488) holding 9 bytes of lengths,
# the type "30" and the body, which so has at most 1477 bytes: HEAD, the
# length line ("%d\n"), the text and its "\n".
longest_text() {
    local body=$(((1500 - 7) / 8 * 8 - 9 - 2)) t best=-1
    for ((t = 0; t <= body; t++)); do
        [ $(($1 + ${#t} + 1 + t + 1)) -le "$body" ] && best=$t
    done
    echo "$best"
}
# Without an attachment the body starts "0\n".
LIMIT=$(longest_text 2)
[ "$LIMIT" = 1469 ] || fail "the layout gives $LIMIT bytes of text, not 1469"

# Refused: the text's bytes over the limit.
refused=(
    "$(repeat a $((LIMIT + 1)))|$((LIMIT + 1))"
    "$(repeat あ $(((LIMIT + 1) / 2)))|$((LIMIT + 1))"
    "$(repeat a 3000)|3000"
)
for c in "${refused[@]}"; do
    text=${c%|*}
    bytes=${c##*|}
    out=$(ask B /msg "$U" "$text")
    grep -q '^\[エラー\] メッセージが長すぎます。' <<<"$out" &&
        grep -q "^1通のメッセージに書けるのは${LIMIT}バイト（全角文字は1文字2バイト）までです。" <<<"$out" &&
        grep -q "^今のメッセージは${bytes}バイトです。" <<<"$out" ||
        fail "a text of $bytes bytes was not refused with the limit: $(head -3 <<<"$out")"
done

# With an attachment its lines come first ("1\n", then the name, the size,
# the file ID, bob's address and chat port), and the limit leaves room for
# the widest of them: a size of 2,147,483,647 bytes and the file ID 32767.
make_file "$WORK/att.bin" 3000
ATTACHMENT="att.bin
2,147,483,647
32767
$IP_B
58213
"
FILE_LIMIT=$(longest_text $((2 + ${#ATTACHMENT})))
out=$(ask B /msg "$U" --file "$WORK/att.bin" "$(repeat a $LIMIT)")
grep -q '^\[エラー\] メッセージが長すぎます。' <<<"$out" &&
    grep -q "^1通のメッセージに書けるのは${FILE_LIMIT}バイト（全角文字は1文字2バイト）までです。" <<<"$out" ||
    fail "$LIMIT bytes with an attachment were not refused with the limit $FILE_LIMIT: $(head -3 <<<"$out")"
ask B /msg "$U" --file "$WORK/att.bin" "$(repeat b $((FILE_LIMIT + 1)))" | grep -q "^今のメッセージは$((FILE_LIMIT + 1))バイトです。" ||
    fail "one byte over the limit with an attachment was not refused"

# Accepted: texts of exactly the limits, then a short one. They are the only
# messages alice gets.
fromA=$(lines_of A)
FULL_ASCII=$(repeat a $LIMIT)
FULL_WIDE="$(repeat あ $(((LIMIT - 1) / 2)))z"
FULL_FILE=$(repeat c "$FILE_LIMIT")
say B /msg "$U" "$FULL_ASCII"
say B /msg "$U" "$FULL_WIDE"
say B /msg "$U" --file "$WORK/att.bin" "$FULL_FILE"
say B /msg "$U" short after
for ((i = 0; i < 100; i++)); do
    [ "$(since A "$fromA" | grep -c '^\[メッセージ\] bob ')" -ge 4 ] && break
    sleep 0.1
done
[ "$(since A "$fromA" | grep -c '^\[メッセージ\] bob ')" = 4 ] || fail "alice did not get the four messages"
inbox=$(ask A /inbox)
[ "$(grep -cE '^\[[0-9]+\] ' <<<"$inbox")" = 4 ] || fail "alice's mailbox holds other than the four messages: $inbox"
for text in "$FULL_ASCII" "$FULL_WIDE" "$FULL_FILE" "short after"; do
    found=0
    for n in 1 2 3 4; do
        ask A /read "$n" | grep -qxF -- "$text" && found=1
    done
    [ "$found" = 1 ] || fail "a text of ${#text} characters did not arrive whole"
done
grep -qE '添付: att\.bin  ファイルを受信する  c+$' <<<"$inbox" || fail "the attachment of the longest text is not listed"

quit_all A B
finish
