#!/bin/bash
# The console's IP range sweep beside `nmap -sn` on the same /24 of network
# namespaces: a hub with a bridge and dnsmasq naming every host, and N live
# host namespaces (4, 25 and 128 by default). Both run inside the hub, so
# nothing leaves the machine. Needs root, ip, dnsmasq and nmap.
#   bench/ip_sweep_vs_nmap.sh [BUILD_DIR] [SUBNET] [COUNTS...]
set -euo pipefail

build=${1:-build}
subnet=${2:-77}
shift 2 2>/dev/null || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(4 25 128)
bench="$(realpath "$build")/bin/ip_sweep_bench"
net="10.231.$subnet"
tag="hnd2b-$$"
hub="$tag-hub"
work=$(mktemp -d /tmp/ip-sweep-bench.XXXXXX)
dns_pid=""
hosts_made=0

cleanup() {
    [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null || true
    for ((i = 1; i <= hosts_made; i++)); do ip netns del "$tag-h$i" 2>/dev/null || true; done
    ip netns del "$hub" 2>/dev/null || true
    rm -rf "/etc/netns/$hub" "$work"
}
trap cleanup EXIT

[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 1; }
[ -x "$bench" ] || { echo "build ip_sweep_bench first ($bench)" >&2; exit 1; }

ip netns add "$hub"
ip -n "$hub" link set lo up
ip -n "$hub" link add br0 type bridge
ip -n "$hub" addr add "$net.1/24" brd + dev br0
ip -n "$hub" link set br0 up
ip netns exec "$hub" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
mkdir -p "/etc/netns/$hub"

add_host() { # index
    local ns="$tag-h$1"
    ip netns add "$ns"
    hosts_made=$1
    ip -n "$hub" link add "v$1" type veth peer name eth0 netns "$ns"
    ip -n "$hub" link set "v$1" master br0 up
    ip -n "$ns" addr add "$net.$((9 + $1))/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
}

start_names() { # count
    [ -n "$dns_pid" ] && kill "$dns_pid" && wait "$dns_pid" 2>/dev/null || true
    local args=()
    for ((i = 1; i <= $1; i++)); do args+=("--host-record=pc$i.bench.test,$net.$((9 + i))"); done
    echo "nameserver $net.1" >"/etc/netns/$hub/resolv.conf"
    ip netns exec "$hub" dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts \
        --bind-interfaces --listen-address="$net.1" --except-interface=lo --user=root \
        --pid-file= --log-facility="$work/dnsmasq.log" "${args[@]}" &
    dns_pid=$!
    for _ in $(seq 100); do
        grep -q started "$work/dnsmasq.log" 2>/dev/null && break
        sleep 0.1
    done
}

printf '%-6s %-14s %-14s %-8s %s\n' hosts "sweep ms" "nmap -sn ms" "socket" "same hosts"
for count in "${counts[@]}"; do
    while [ "$hosts_made" -lt "$count" ]; do add_host $((hosts_made + 1)); done
    : >"$work/dnsmasq.log"
    start_names "$count"
    ip netns exec "$hub" "$bench" "$net.1" "$net.254" >"$work/sweep.txt"
    sweep_ms=$(awk '/^ms /{print $2}' "$work/sweep.txt")
    socket=$(awk '/^socket /{print $2}' "$work/sweep.txt")
    awk '/^found /{print $3}' "$work/sweep.txt" | sort >"$work/sweep.hosts"
    start=$(date +%s%N)
    ip netns exec "$hub" nmap -sn -oG - "$net.0/24" >"$work/nmap.txt"
    nmap_ms=$((($(date +%s%N) - start) / 1000000))
    # Hosts that are up and have a name (the hub answers for itself, unnamed).
    awk '/Status: Up/ && $3 != "()" {print $2}' "$work/nmap.txt" | sort >"$work/nmap.hosts"
    if cmp -s "$work/sweep.hosts" "$work/nmap.hosts"; then same="yes ($(wc -l <"$work/sweep.hosts"))"; else
        same="NO: sweep $(wc -l <"$work/sweep.hosts"), nmap $(wc -l <"$work/nmap.hosts")"
    fi
    printf '%-6s %-14s %-14s %-8s %s\n' "$count" "$sweep_ms" "$nmap_ms" "$socket" "$same"
done
