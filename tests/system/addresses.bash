# Free loopback addresses for the system tests, which may run while other
# tests (of other runs) hold addresses of their own. Sourced by the tests and
# by rooms_common.bash; not a test by itself.

# pick_addresses FIRST LAST COUNT: COUNT loopback addresses 127.0.0.FIRST ..
# 127.0.0.LAST that nothing on this machine has bound, into ADDRS. Each test
# has a range of its own. When too few are free the test cannot run here: it
# is skipped (through the test's own `skip` when it has one).
pick_addresses() {
    local x used
    # Connections in TIME-WAIT left by earlier runs do not keep a program
    # from binding its ports there.
    used=$(ss -Hanu 2>/dev/null; ss -Hant 2>/dev/null | grep -v '^TIME-WAIT')
    ADDRS=()
    for ((x = $1; x <= $2; x++)); do
        grep -q "127\.0\.0\.$x:" <<<"$used" && continue
        ADDRS+=("127.0.0.$x")
        [ ${#ADDRS[@]} = "$3" ] && return 0
    done
    if declare -F skip >/dev/null; then
        skip "no $3 free loopback addresses in 127.0.0.$1-$2"
    fi
    echo "SKIP: no $3 free loopback addresses in 127.0.0.$1-$2"
    exit 77
}
