#!/usr/bin/env bash
# The portable zip: the files it holds, the version in both programs, and the
# unpacked Quorvin.exe starts and shows its entry window (under Wine; run in a
# loopback-only network namespace, see run.sh). Usage: zip.sh DIST_DIR
source "$(dirname "$0")/wine_lib.bash"
zipfile="$dist/Quorvin-$version-win64.zip"
[ -f "$zipfile" ] || { echo "FAIL: $zipfile missing"; exit 1; }

unpacked="$WINEPREFIX/drive_c/quorvin-zip-$$"
data="$WINEPREFIX/drive_c/quorvin-zip-data-$$"
trap 'cleanup_wine; rm -rf "$unpacked" "$data"' EXIT
rm -rf "$unpacked"
mkdir -p "$unpacked"

listing=$(unzip -Z1 "$zipfile" | LC_ALL=C sort | tr '\n' ' ')
want="Quorvin-$version/LICENSE.txt Quorvin-$version/OpenSSL-LICENSE.txt Quorvin-$version/Quorvin.exe Quorvin-$version/QuorvinServer.exe Quorvin-$version/miniupnpc-LICENSE.txt Quorvin-$version/readme.txt "
[ "$listing" = "$want" ] && pass "zip holds: $listing" || fail "zip holds '$listing', expected '$want'"

if unzip -q "$zipfile" -d "$unpacked"; then
  pass "unzip"
else
  fail "unzip failed"; exit 1
fi
dir="$unpacked/Quorvin-$version"

# Read-me: Japanese, UTF-8 with BOM, CRLF, with this version; licences.
head -c3 "$dir/readme.txt" | od -An -tx1 | grep -q 'ef bb bf' && pass "readme.txt starts with a BOM" || fail "readme.txt has no BOM"
grep -q "Quorvin $version お読みください" "$dir/readme.txt" && pass "readme.txt is the Japanese read-me of $version" \
  || fail "readme.txt title"
[ "$(grep -c $'\r$' "$dir/readme.txt")" = "$(wc -l < "$dir/readme.txt")" ] && pass "readme.txt has CRLF line ends" \
  || fail "readme.txt line ends"
tr -d '\r' < "$dir/LICENSE.txt" | cmp -s - "$root/LICENSE" && pass "LICENSE.txt is the project's licence" || fail "LICENSE.txt differs"
grep -q "Apache License" "$dir/OpenSSL-LICENSE.txt" && grep -q "The OpenSSL Project Authors" "$dir/OpenSSL-LICENSE.txt" \
  && pass "OpenSSL-LICENSE.txt holds OpenSSL's licence" || fail "OpenSSL-LICENSE.txt"
grep -q "BSD-3-clause" "$dir/miniupnpc-LICENSE.txt" && grep -q "Thomas Bernard" "$dir/miniupnpc-LICENSE.txt" \
  && pass "miniupnpc-LICENSE.txt holds miniupnpc's licence" || fail "miniupnpc-LICENSE.txt"

# The version resource of both programs carries the number of VERSION.
IFS=. read -r major minor patch <<<"$version"
for exe in Quorvin.exe QuorvinServer.exe; do
  v=$(pe_version "$dir/$exe" 2>&1)
  want="FILEVERSION $major.$minor.$patch.0
FileVersion $version
ProductVersion $version"
  [ "$v" = "$want" ] && pass "$exe version resource: $(tr '\n' ' ' <<<"$v")" || fail "$exe version resource: $(tr '\n' ' ' <<<"$v")"
done

# The unpacked program starts (its data folder on a loopback-only ini).
mkdir -p "$data"
base=$((42000 + (RANDOM % 2000) * 2))
printf '[Option]\r\nIP=127.0.0.1\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\n' "$base" "$((base + 1))" > "$data/quorvin.ini"
export QUORVIN_DATA_DIR="C:\\quorvin-zip-data-$$"
start_program "$dir/Quorvin.exe"
entry_window_check package-zip-entry "$started_pid"
unset QUORVIN_DATA_DIR
exit $status
