#!/usr/bin/env bash
# The Windows installer under Wine (run in a loopback-only network namespace,
# see run.sh): a silent install (/S, with "start with Windows") puts the
# programs in the user's local programs folder with Start-menu shortcuts and an
# entry in the installed-programs list; the installed Quorvin.exe starts and
# shows its entry window; the silent uninstall removes all of it and keeps the
# data folder Documents\Quorvin that existed. Usage: installer.sh DIST_DIR
source "$(dirname "$0")/wine_lib.bash"
setup="$dist/Quorvin-$version-setup.exe"
zipfile="$dist/Quorvin-$version-win64.zip"
[ -f "$setup" ] || { echo "FAIL: $setup missing"; exit 1; }
ref="$(mktemp -d)"
trap 'cleanup_wine; rm -rf "$ref"' EXIT

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v k="$2" '$1 == k { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
# reg_holds KEY NAME: whether KEY (a key that stays, asked as a whole) holds a
# value or a subkey NAME. 0: it does, 1: it does not, 2: KEY itself could not
# be read (a query that failed says nothing about NAME, so the caller counts
# it as a failure, not as absent).
reg_holds() {
  local out
  out=$(wine reg query "$1" 2>/dev/null) || return 2
  out=${out//$'\r'/}
  grep -qE "^ +$2 +REG_" <<<"$out" && return 0
  grep -qiE -- "\\\\$2\$" <<<"$out" && return 0
  return 1
}
# absent KEY NAME WHAT: passes when KEY is readable and lacks NAME.
absent() {
  reg_holds "$1" "$2"
  case $? in
    0) fail "$3: $1 holds $2" ;;
    1) pass "$3: $1 does not hold $2" ;;
    *) fail "$3: $1 cannot be read" ;;
  esac
}
uninstall_parent=${uninstall_key%\\*}

local_appdata=$(win_env LOCALAPPDATA)
appdata=$(win_env APPDATA)
inst_win="$local_appdata\\Programs\\Quorvin"
inst=$(unix_path "$inst_win")
menu=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvin")
[ -n "$inst" ] && [ -n "$menu" ] || { echo "FAIL: no user folders in the prefix"; exit 1; }

# A clean start: an install left by an earlier, interrupted run goes first.
if [ -f "$inst/uninstall.exe" ]; then
  wine "$inst/uninstall.exe" /S "_?=$inst_win" >/dev/null 2>&1
  rm -rf "$inst"
fi

# The data folder exists before the install, with a file of the user's.
prepare_documents
echo "mine" > "$data_unix/keep-me.txt"

# --- the installer's own window speaks Japanese; cancelling it installs nothing
title="Quorvin $version セットアップ"
start_program "$setup"
setup_pid=$started_pid
if drv wait "$title" 60000 >/dev/null; then
  pass "installer window: $title"
  sleep 0.5
  shot package-setup-welcome
  next=$(drv gettext "$title" 1)
  [ "$next" = "次へ(&N) >" ] && pass "button text: $next" || fail "button text '$next'"
  drv click "$title" 2 >/dev/null
  # The question box has the window's title: wait until both are there (the
  # box, on top, is the one found first).
  for _ in $(seq 100); do
    [ "$(drv count "$title")" = 2 ] && break
    sleep 0.2
  done
  question=$(drv msgbox "$title" 6 20000)
  [ "$question" = "Quorvin $version セットアップを中止しますか？" ] && pass "cancel asks: $question" \
    || fail "cancel question '$question'"
  wait_exit "$setup_pid" 30
  [ ! -e "$inst" ] && pass "cancelled: nothing installed" || fail "cancelled setup left $inst"
else
  fail "no installer window"
  shot package-setup-failure
fi

# --- silent install
timeout 180 wine "$setup" /S /AUTOSTART >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] && pass "setup /S exit code 0" || fail "setup /S exit code $rc"
unzip -q -d "$ref" "$zipfile"
for f in Quorvin.exe QuorvinServer.exe readme.txt LICENSE.txt OpenSSL-LICENSE.txt miniupnpc-LICENSE.txt; do
  if cmp -s "$inst/$f" "$ref/Quorvin-$version/$f"; then pass "installed $f (same as in the zip)"
  else fail "$f not installed in $inst"; fi
done
[ -f "$inst/uninstall.exe" ] && pass "uninstaller installed" || fail "no uninstall.exe"
for l in Quorvin.lnk QuorvinServer.lnk; do
  [ -f "$menu/$l" ] && pass "Start menu: $l" || fail "Start menu lacks $l"
done
name=$(reg_value "$uninstall_key" DisplayName)
[ "$name" = "Quorvin $version" ] && pass "installed-programs entry: $name" || fail "DisplayName '$name'"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] && pass "DisplayVersion $version" || fail "DisplayVersion"
un=$(reg_value "$uninstall_key" UninstallString)
[ "$un" = "\"$inst_win\\uninstall.exe\"" ] && pass "UninstallString $un" || fail "UninstallString '$un'"
run=$(reg_value "$run_key" Quorvin)
[ "$run" = "\"$inst_win\\Quorvin.exe\"" ] && pass "start with Windows: $run" || fail "Run value '$run'"

# --- the installed client starts (on the data folder Documents\Quorvin)
start_program "$inst_win\\Quorvin.exe"
entry_window_check package-installed-entry "$started_pid"
[ -d "$data_unix/download" ] && pass "the client used Documents\\Quorvin" || fail "no download folder in Documents\\Quorvin"

# --- silent uninstall: the uninstaller copies itself away and returns, so
# wait for the program folder to go.
wine "$inst/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 300); do
  [ -e "$inst" ] || break
  sleep 0.2
done
wineserver -w 2>/dev/null
[ ! -e "$inst" ] && pass "program folder removed" || fail "left behind: $(ls -A "$inst" 2>&1 | tr '\n' ' ')"
[ ! -e "$menu" ] && pass "Start-menu folder removed" || fail "Start menu left: $(ls -A "$menu" | tr '\n' ' ')"
absent "$uninstall_parent" Quorvin "installed-programs entry removed"
absent "$run_key" Quorvin "start-with-Windows entry removed"
[ "$(cat "$data_unix/keep-me.txt" 2>/dev/null)" = mine ] && [ -f "$data_unix/quorvin.ini" ] && [ -d "$data_unix/download" ] \
  && pass "data folder Documents\\Quorvin kept" || fail "data folder changed: $(ls -A "$data_unix" 2>&1 | tr '\n' ' ')"

# --- a silent install without /AUTOSTART does not start with Windows
timeout 180 wine "$setup" /S >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] && [ -f "$inst/Quorvin.exe" ] && pass "second install (no /AUTOSTART)" || fail "second install: exit $rc"
absent "$run_key" Quorvin "no start-with-Windows entry by default"
wine "$inst/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 300); do
  [ -e "$inst" ] || break
  sleep 0.2
done
wineserver -w 2>/dev/null
[ ! -e "$inst" ] && pass "second uninstall" || fail "second uninstall left $inst"
exit $status
