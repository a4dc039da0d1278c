#!/usr/bin/env bash
# The Win32 client's windows as a new user finds them, in the fonts of a
# Japanese Windows ("MS UI Gothic" 9 pt and "Meiryo UI" 9 pt, mapped in the
# test prefix to fonts of like metrics) at the resolution of the prefix
# (QUORVIN_WINE_DPI: 96 is 100 %, 144 is 150 %; scripts/test runs both):
#  - every label, button and check box of every dialog shows its whole text;
#  - the columns of the mailbox's two lists and of the room search fit their
#    headers, and the lists show all their columns;
#  - after the mailbox window is made smaller and larger again, its buttons
#    (and the transfer pane's labels) are drawn;
#  - Escape in the chat window keeps the room (with the typed text);
#  - the tray menu's exit asks while a room is open, "No" by default.
# Screenshots of each window for people to look at.
dpi=${QUORVIN_WINE_DPI:-96}
if [ "$dpi" != 96 ]; then
  # A prefix of that resolution, and a screen as large as a notebook's of
  # that scaling (1920 x 1200 at 150 %), of its own.
  root=$(cd "$(dirname "$0")/../.." && pwd)
  export WINEPREFIX="$root/build/wineprefix-dpi$dpi"
  layout_xvfb=""
  for n in $(seq 79 -1 60); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
    layout_xvfb=$!
    for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then export DISPLAY=":$n"; break; fi
    kill "$layout_xvfb" 2>/dev/null; layout_xvfb=""
  done
  [ -n "$layout_xvfb" ] || { echo "SKIP: no display for $dpi dpi"; exit 77; }
  source "$root/scripts/wine-env"
fi
source "$(dirname "$0")/client_lib.bash"
if [ -n "${layout_xvfb:-}" ]; then
  trap 'cleanup; wineserver -k 2>/dev/null; kill "$layout_xvfb" 2>/dev/null' EXIT
fi

rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }
tag="dpi$dpi"
mailbox="Quorvin...MessagBox"

# Whether the screen area of control ID of TITLE shows more than the
# background: a drawn label has its text in it (2 colours at least), a drawn
# button its frame as well (3).
drawn() {  # TITLE ID NAME MIN_COLOURS
  local r png="$shots/layout-$tag-drawn.png" colours
  r=$(rdrv rect "$1" "$2" | tr -d '\r') || { fail "$3: no rectangle"; return 1; }
  import -window root "$png" 2>/dev/null
  colours=$(convert "$png" -crop "$r" +repage -format %k info:- 2>/dev/null)
  [ "${colours:-0}" -ge "$4" ] && pass "$3 drawn ($colours colours in $r)" || fail "$3 not drawn (${colours:-0} colours in $r)"
}

new_data_dir layout
start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; exit 1; }
labels "$entry_title"
shot "layout-$tag-entry"
enter_as "並びの確認" "Lay0utKey9" || { fail "could not enter"; exit 1; }
drv wait "$main_title" 20000 >/dev/null
labels "$main_title"
shot "layout-$tag-main"

# Each dialog that the main window opens: opened, checked, closed.
for item in "40031|Quorvinについて|1" "40072|IPアドレス一覧|1" "40077|ネットワーク設定|2" \
            "1032|ルーム開設|2" "1008|ルーム検索|2" "40039|でばっぐる～む|1"; do
  IFS='|' read -r cmd title close <<<"$item"
  drv command "$main_title" "$cmd"
  if drv wait "$title" 20000 >/dev/null; then
    labels "$title"
    shot "layout-$tag-$cmd"
    if [ "$cmd" = 1008 ]; then
      rdrv colfit "$title" 1021 - | sed 's/^/    /'
      [ "${PIPESTATUS[0]}" = 0 ] && pass "room search columns fit" || fail "room search columns"
      drv command "$title" 4
      if drv wait "ホストのIPアドレスを入力してください。" 10000 >/dev/null; then
        labels "ホストのIPアドレスを入力してください。"
        drv command "ホストのIPアドレスを入力してください。" 2
        drv gone "ホストのIPアドレスを入力してください。" 10000 || fail "the address dialog stays"
      else
        fail "no address dialog"
      fi
    fi
    drv command "$title" "$close"
    drv gone "$title" 10000 || fail "$title stays open"
  else
    fail "no window $title"
  fi
done

# The send dialog (only the labels: nobody to send to).
drv command "$main_title" 40080
send="Quorvin...メッセージの送信"
if drv wait "$send" 20000 >/dev/null; then
  labels "$send"
  shot "layout-$tag-send"
  drv command "$send" 2
  drv gone "$send" 10000 || fail "the send dialog stays"
else
  fail "no send dialog"
fi

# The mailbox with its two panes; the lists' columns; a resize.
drv command "$main_title" 1009
drv wait "$mailbox" 20000 >/dev/null || fail "no mailbox window"
labels "$mailbox"
for list in 1067 1028; do
  rdrv colfit "$mailbox" $list 4 | sed 's/^/    /'
  [ "${PIPESTATUS[0]}" = 0 ] && pass "mailbox list $list: columns fit" || fail "mailbox list $list: columns"
done
shot "layout-$tag-mailbox"
size=$(rdrv rect "$mailbox" 0 | tr -d '\r' | sed -E 's/^([0-9]+)x([0-9]+)\+.*/\1 \2/')
drv resize "$mailbox" 420 360
settle
# Back to the size it had; the columns are measured at the width they were
# laid out for, so first the window must have that size again (a process of
# the prefix that took another resolution would pass scaled sizes).
drv resize "$mailbox" $size
settle
back=
for ((i = 0; i < 25; i++)); do
  now=$(rdrv rect "$mailbox" 0 | tr -d '\r' | sed -E 's/^([0-9]+)x([0-9]+)\+.*/\1 \2/')
  [ "$now" = "$size" ] && { back=1; break; }
  sleep 0.2
done
[ -n "$back" ] || fail "the mailbox did not take its size back ($size): it is $now"
drawn "$mailbox" 1065 "新規作成 after a resize" 3
drawn "$mailbox" 1066 "全て削除 after a resize" 3
drawn "$mailbox" 1061 "the transfer pane's 送信： after a resize" 2
# The columns follow the size once the window has laid itself out again: wait
# for that (bounded), then say what was measured last.
fit=1
for ((i = 0; i < 25; i++)); do
  colfit_out=$(rdrv colfit "$mailbox" 1067 4) && { fit=0; break; }
  sleep 0.2
done
[ "$fit" = 0 ] && pass "inbox columns still fit after the resize" ||
  fail "inbox columns after the resize: $(tr -d '\r' <<<"$colfit_out" | tr '\n' ' ')"
shot "layout-$tag-mailbox-resized"
drv close "$mailbox"

# A room of our own: the chat window and Escape in it.
drv command "$main_title" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; exit 1; }
drv settext "ルーム開設" 1016 "並び室" >/dev/null
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
drv msgbox "確認" 1 20000 >/dev/null
chat="並び室 - Quorvin"
drv wait "$chat" 20000 >/dev/null && pass "chat window titled '$chat'" || { fail "no chat window '$chat'"; exit 1; }
labels "$chat"
drv settext "$chat" 1014 "書きかけの行" >/dev/null
rdrv key "$chat" 1014 27
drv command "$chat" 2
settle
drv visible "$chat" && [ "$(drv gettext "$chat" 1014 | tr -d '\r\n')" = "書きかけの行" ] &&
  pass "Escape keeps the room and the typed text" || fail "Escape closed the room or lost the text"
shot "layout-$tag-chat"

# The tray menu's exit while a room is open asks first; Enter takes "No".
drv command "$main_title" 40022
q=$(drv msgboxkey "確認" 13 10000 | tr -d '\r')
[[ "$q" == 入室中のルームがあります。* ]] && pass "the tray's exit asks while a room is open" || fail "tray exit question: '$q'"
drv gone "確認" 10000 || fail "Enter did not answer the tray exit question"
settle
drv visible "$chat" && kill -0 "$client_pid" 2>/dev/null && pass "Enter (No) keeps the program and the room" ||
  fail "the program or the room is gone after No"

drv command "$main_title" 40021
wait_exit "$client_pid" 30
[ "$exit_code" = 0 ] && pass "Quorvin.exe exited" || fail "exit code $exit_code"
exit $status
