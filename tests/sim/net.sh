#!/bin/bash
# The simulated network: two network namespaces joined by a veth pair.
#
#   client (tarvex-client)                    peer (tarvex-peer)
#   en0 198.18.0.2/24, default via .1  ───  eth0 198.18.0.1/24
#                                           lo   198.19.0.1/32 (a host outside the tunnel)
#                                           wg0  100.64.0.1/32, WireGuard on UDP PORT,
#                                                peer 100.64.0.2/32 (the client)
#
# The client side runs the code under test; the peer side is a real WireGuard server
# (wireguard-go and wg). An nftables table "observe" on the peer counts what arrives
# from the client: "endpoint" (UDP to PORT) and "leaked" (everything else).
#
#   net.sh up WORKDIR PORT     keys in WORKDIR/{client,peer}.{key,pub}
#   net.sh down
#
# Run it only inside the test's own mount namespace: "ip netns add" mounts under /run.
set -euo pipefail
client=tarvex-client
peer=tarvex-peer

in_peer() { ip netns exec "$peer" "$@"; }

up() {
    local work=$1 port=$2
    mkdir -p "$work"
    ip netns add "$client"
    ip netns add "$peer"
    ip -n "$client" link set lo up
    ip -n "$peer" link set lo up
    ip -n "$client" link add en0 type veth peer name eth0 netns "$peer"
    ip -n "$client" addr add 198.18.0.2/24 dev en0
    ip -n "$peer" addr add 198.18.0.1/24 dev eth0
    ip -n "$peer" addr add 198.19.0.1/32 dev lo
    ip -n "$client" link set en0 up
    ip -n "$peer" link set eth0 up
    ip -n "$client" route add default via 198.18.0.1

    umask 077
    wg genkey > "$work/client.key"
    wg pubkey < "$work/client.key" > "$work/client.pub"
    wg genkey > "$work/peer.key"
    wg pubkey < "$work/peer.key" > "$work/peer.pub"

    # A socket left by the peer of an earlier test (killed) would be taken for the new one.
    rm -f /run/wireguard/wg0.sock
    in_peer wireguard-go -f wg0 > "$work/peer-wireguard.log" 2>&1 &
    for _ in $(seq 1 100); do
        [ -S /run/wireguard/wg0.sock ] && break
        sleep 0.05
    done
    in_peer wg set wg0 private-key "$work/peer.key" listen-port "$port" \
        peer "$(cat "$work/client.pub")" allowed-ips 100.64.0.2/32
    ip -n "$peer" addr add 100.64.0.1/32 dev wg0
    ip -n "$peer" link set wg0 up
    ip -n "$peer" route add 100.64.0.2/32 dev wg0

    in_peer nft -f - <<NFT
table inet observe {
    counter endpoint {}
    counter leaked {}
    chain input {
        type filter hook input priority -10; policy accept;
        iifname "eth0" ip saddr 198.18.0.2 udp dport $port counter name endpoint accept
        iifname "eth0" ip saddr 198.18.0.2 counter name leaked accept
    }
}
NFT
}

down() {
    local ns pid
    for ns in "$client" "$peer"; do
        [ -e "/run/netns/$ns" ] || continue
        for pid in $(ip netns pids "$ns"); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
}

case ${1:-} in
    up) up "$2" "$3" ;;
    down) down ;;
    *) echo "usage: net.sh up WORKDIR PORT | down" >&2; exit 2 ;;
esac
