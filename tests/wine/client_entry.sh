#!/usr/bin/env bash
# Entering through the entry window of Quorvin.exe under Wine: a refused key,
# a new account, the main window with name and trip, exit from the menu, the
# account files, and a second start that finds the account and the saved key.
source "$(dirname "$0")/client_lib.bash"

entry="Quorvin...Entry"
main="Quorvin 0.98.2β"
name="試験ユーザー"
key="Qv7mXw2kP"

new_data_dir entry
start_client
first=$client_pid
drv wait "$entry" 60000 >/dev/null || { fail "no entry window"; shot entry-failure; exit 1; }

# A key of three characters is refused and the window stays.
drv settext "$entry" 1002 "$name" >/dev/null
drv settext "$entry" 1068 "abc" >/dev/null
drv command "$entry" 1
text=$(drv msgbox "警告" 1 20000)
case "$text" in *5文字以上*) pass "short key refused" ;; *) fail "short key: '$text'" ;; esac
drv gone "警告" 10000 || fail "the warning stays"
# A text sent to the entry window is handled only once the program is back
# in its message loop, past whatever followed the warning.
drv settext "$entry" 1068 "$key" >/dev/null
drv visible "$entry" && pass "entry window stays open" || fail "entry window closed after a refusal"

# A good key: the new-account question names the trip, the one the test
# computes from the key.
expected_trip=$(trip_of "$key")
drv command "$entry" 1
question=$(drv msgbox "確認" 6 60000)
trip=$(printf '%s\n' "$question" | sed -n 's/^あなたのトリップ：//p' | tr -d '\r\n')
if [[ "$question" == 下記のトリップでアカウントを新規作成します。* ]] && [ "$trip" = "$expected_trip" ]; then
  pass "new-account question with trip $trip"
else
  fail "new-account question: '$question' (expected the trip $expected_trip)"
fi
trip=$expected_trip

if drv wait "$main" 60000 >/dev/null; then
  pass "main window shown"
else
  fail "no main window"; shot entry-main-failure; exit 1
fi
drv gone "$entry" 10000 && pass "entry window hidden" || fail "entry window still visible"
info=$(drv gettext "$main" 1019)
[ "$info" = "[名前] $name  [トリップ] $trip" ] && pass "main window: $info" || fail "main window shows '$info'"
shot main-window

drv command "$main" 40021
wait_exit "$first" 30
[ "$exit_code" = 0 ] && pass "exit through 終了" || fail "exit code $exit_code after 終了"

# The account: registry line, folder with its .qor file, the encrypted key file.
if iconv -f CP932 -t UTF-8 "$data_unix/trip.txt" 2>/dev/null | grep -q "$trip"; then
  pass "trip.txt registers the trip"
else
  fail "trip.txt without the trip"
fi
qor=$(find "$data_unix" -mindepth 2 -maxdepth 2 -name '*.qor' | head -n1)
if [ -n "$qor" ] && [ "$(basename "$(dirname "$qor")")" = "$(basename "$qor" .qor)" ]; then
  pass "account file $(basename "$qor")"
else
  fail "no account folder with its .qor file"
fi
[ -n "$qor" ] && grep -q "BEGIN RSA PRIVATE KEY" "$qor" && pass "account keys" || fail "account file without keys"
[ -s "$data_unix/trip" ] && pass "trip-key file written" || fail "trip-key file missing"
grep -qF "$key" "$data_unix/trip" 2>/dev/null && fail "trip file holds the key in plain text"
grep -qF "$key" "$data_unix/quorvin.ini" && fail "quorvin.ini holds the key in plain text" || pass "no key in quorvin.ini"
[ -z "$(ini_value TripPass)" ] && [ "$(ini_value EncryptFlag)" = true ] && pass "TripPass empty, EncryptFlag true" ||
  fail "TripPass/EncryptFlag"
[ "$(ini_value Name)" = "$name" ] && pass "name saved" || fail "name saved as '$(ini_value Name)'"
for f in myPriKey myPubKey conPriKey conPubKey; do
  [ ! -e "$data_unix/$f" ] || fail "$f left in the data directory"
done

# Second start: name and key come back, the account is found without a question.
start_client
second=$client_pid
drv wait "$entry" 60000 >/dev/null || { fail "no entry window on the second start"; exit 1; }
[ "$(drv gettext "$entry" 1002)" = "$name" ] && pass "name restored" || fail "name not restored"
[ "$(drv gettext "$entry" 1068)" = "$key" ] && pass "key restored from the trip-key file" || fail "key not restored"
drv command "$entry" 1
if drv wait "$main" 60000 >/dev/null; then
  drv visible "確認" && fail "asked again for a new account" || pass "account found again"
  info=$(drv gettext "$main" 1019)
  [ "$info" = "[名前] $name  [トリップ] $trip" ] && pass "same trip on the second start" || fail "second start shows '$info'"
else
  drv msgbox "確認" 7 2000 >/dev/null
  fail "no main window on the second start"
fi
drv command "$main" 40021
wait_exit "$second" 30
[ "$exit_code" = 0 ] && pass "second exit" || fail "second exit code $exit_code"
[ "$(find "$data_unix" -mindepth 2 -maxdepth 2 -name '*.qor' | wc -l)" = 1 ] && pass "one account" ||
  fail "more than one account file"

exit $status
