#!/usr/bin/env bash
# The packages people install: builds them with scripts/package, then tests
#   deb.sh       the two .deb files on this machine (lintian, dpkg -i/-r/-P)
#   zip.sh       the portable zip (contents, version resources, Quorvin.exe starts)
#   installer.sh the Windows installer (silent install, start, uninstall)
# The Windows programs run under Wine only in a network namespace of their own
# with nothing but loopback; without one those tests are skipped.
# Exit: 0 all passed, 1 something failed, 77 nothing failed but a test was skipped.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/package"

if ! "$root/scripts/package"; then
  echo "FAIL: scripts/package"
  exit 1
fi

passed=() failed=() skipped=()
run_one() {  # run_one NAME COMMAND...
  local name=$1 rc
  shift
  echo "--- package test: $name"
  "$@"
  rc=$?
  case $rc in
    0) passed+=("$name") ;;
    77) skipped+=("$name") ;;
    *) failed+=("$name") ;;
  esac
}

run_one deb bash "$here/deb.sh" "$root/dist"

ns=""
if [ "$(id -u)" -eq 0 ] && ip netns add "quorvin-pkg-$$" 2>/dev/null; then
  ns="quorvin-pkg-$$"
  trap 'ip netns del "$ns" 2>/dev/null' EXIT
  ip -n "$ns" link set lo up
fi
if [ -n "$ns" ]; then
  run_one zip ip netns exec "$ns" bash "$here/zip.sh" "$root/dist"
  run_one installer ip netns exec "$ns" bash "$here/installer.sh" "$root/dist"
else
  echo "SKIP: zip, installer: no loopback-only network namespace (needs root and ip netns)"
  skipped+=(zip installer)
fi

echo "package tests: ${#passed[@]} passed (${passed[*]-}), ${#failed[@]} failed (${failed[*]-}), ${#skipped[@]} skipped (${skipped[*]-})"
[ ${#failed[@]} -eq 0 ] || exit 1
[ ${#skipped[@]} -eq 0 ] || exit 77
exit 0
