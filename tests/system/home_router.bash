# The home router of the port mapping tests, shared by the system tests
# (portmap_common.bash) and the Wine test (client_portmap.sh): its tables and
# the configuration of its mapping daemon (Debian's miniupnpd-nftables). The
# router's inside link is "in" (198.18.0.0/24), its outside link "ext".

# router_tables NS: the router's tables in namespace NS. Debian's own set-up
# script misses its functions file, so the chains the router daemon fills are
# made here: forwarding drops what is neither an answer, nor from inside, nor
# let in by a mapping; the outside is masqueraded. Fails when nftables cannot
# be set up.
router_tables() {
    ip netns exec "$1" nft -f - <<'EOF'
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "in" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting_miniupnpd {
    type nat hook prerouting priority -100; policy accept;
  }
  chain postrouting_miniupnpd {
    type nat hook postrouting priority 100; policy accept;
  }
}
table ip masq {
  chain postrouting {
    type nat hook postrouting priority 110; policy accept;
    oifname "ext" masquerade
  }
}
EOF
}

# router_config FILE NATPMP UPNP UUID: the daemon's configuration, with
# NAT-PMP/PCP and UPnP-IGD on ("yes") or off ("no"); it maps ports of the
# inside network only.
router_config() {
    cat >"$1" <<EOF
ext_ifname=ext
listening_ip=in
port=0
enable_natpmp=$2
enable_upnp=$3
secure_mode=yes
system_uptime=yes
uuid=$4
allow 1024-65535 198.18.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
}

# router_listening LOG: waits (10 s at most) until the daemon writing LOG
# listens.
router_listening() {
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q 'HTTP listening on port' "$1" && return 0
        sleep 0.1
    done
    return 1
}
