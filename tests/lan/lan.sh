#!/usr/bin/env bash
# The test LAN: network namespaces joined by veth links to a bridge that
# itself lives in a namespace of the run, so nothing is created in the
# machine's own namespace and nothing sent on the LAN can leave it.
#
#   lan.sh prefix                          print a fresh run prefix (ktu-<pid>-<random>)
#   lan.sh up PREFIX [NRECEIVERS] [--foreign] [--office ROUTE] [--relay] [--lwip]
#   lan.sh exec PREFIX HOST COMMAND...     run COMMAND in HOST's namespace
#   lan.sh replug PREFIX                   unplug the PC's eth0 and plug it in again
#   lan.sh other-subnet-first PREFIX       put an address of another subnet first on it
#   lan.sh unconfigure PREFIX HOST         take every IPv4 address off a receiver's eth0
#   lan.sh filter PREFIX HOST DIR DELAY JITTER DUP
#                                          delay (DELAY ms, +-JITTER ms) and duplicate (DUP %)
#                                          every frame of HOST's link, both ways
#   lan.sh address HOST                    print HOST's address
#   lan.sh hosts PREFIX                    list the namespaces of PREFIX
#   lan.sh down PREFIX                     remove them all
#
# HOST is pc, rx1, rx2, ..., foreign or office. Namespaces are PREFIX-br
# (the bridges), PREFIX-pc, PREFIX-rxN, PREFIX-foreign and PREFIX-office.
# The field segment is 10.77.0.0/24: pc 10.77.0.1 (eth0), rxN
# 10.77.0.(9+N), foreign 10.77.0.99. Up to 240 receivers; with --foreign,
# up to 89, as rx90 would take the foreign host's address.
#
# The PC is a laptop cabled to the receiver: it has only its connected
# route, no default route. The receivers and the foreign host stand for
# embedded devices and have a default route through their link, so that
# their broadcasts to 255.255.255.255 go out there.
#
# --office adds a second segment, 10.78.0.0/24, on a bridge of its own: the
# PC's second interface eth1 (10.78.0.1) and one office host (10.78.0.2).
# ROUTE says where the PC's default route goes: none, office or field.
#
# replug deletes the PC's eth0 and makes it anew, as a USB adapter pulled
# out and plugged in again: the same name, MAC address, addresses (in their
# order) and routes, but a new interface index.
#
# other-subnet-first gives the PC's eth0 the address 192.168.1.5/24 in front
# of its own, so that it is the primary one, and makes 192.168.1.0/24
# unreachable from every receiver: a PC that also serves another network
# on the same port.
#
# unconfigure leaves rxN as a receiver that has not been given an address
# yet: no IPv4 address on its eth0, and so no route, and a reverse-path
# filter that takes a broadcast from any sender, as a device without an
# address does (q41sim --unconfigured).
#
# filter puts a wire filter into HOST's link inside the bridges' namespace:
# the link leaves br0 for a bridge of its own with a tap device that a hub
# holds, and the filter carries every frame between that hub and a second
# tap device on br0. DIR (a new, empty folder) takes the hub's socket, the
# logs and filter.pgid, the process group of the filter; down ends both.
#
# --relay leaves the PC's link out of the bridge, for a program in the
# bridge's namespace (relay.py) to carry frames between it (pc-eth0) and
# relay-pc, whose peer relay-br is in the bridge.
#
# --lwip makes every rxN a receiver on an embedded stack (q41sim --stack
# lwip): its namespace has no IPv4 address and no route, only a TAP device
# eth0 for lwIP, bridged (br0 in rxN) with uplink, the link to the LAN's
# bridge. lwIP holds the receiver's address.
set -euo pipefail

readonly SUBNET=10.77.0
readonly PREFIX_LENGTH=24
readonly OFFICE_SUBNET=10.78.0
# rx240 is 10.77.0.249. The large LANs are the benchmarks'.
readonly MAX_RECEIVERS=240
readonly FOREIGN_HOST=99
# rx90 would be the foreign host's address.
readonly MAX_RECEIVERS_WITH_FOREIGN=89
readonly OTHER_SUBNET=192.168.1

die() {
  echo "lan.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# "ktu-" and a unique part of letters, digits and inner hyphens. A bare
# "ktu-" would match every run's namespaces.
check_prefix() {
  [[ "$1" =~ ^ktu-[A-Za-z0-9]+(-[A-Za-z0-9]+)*$ ]] ||
    die "prefix must be ktu- followed by a unique part, got '$1'"
}

check_host() {
  [[ "$1" =~ ^(pc|foreign|office|br|rx[1-9][0-9]*)$ ]] || die "unknown host '$1'"
}

address_of() {
  case "$1" in
    pc) echo "$SUBNET.1" ;;
    foreign) echo "$SUBNET.$FOREIGN_HOST" ;;
    office) echo "$OFFICE_SUBNET.2" ;;
    rx*) echo "$SUBNET.$((9 + ${1#rx}))" ;;
    *) die "host '$1' has no address" ;;
  esac
}

# Only names this script makes, never a pattern wider than the run.
hosts_of() {
  local name
  ip netns list | while read -r name _; do
    if [[ "$name" =~ ^"$1"-(br|pc|foreign|office|rx[1-9][0-9]*)$ ]]; then
      echo "$name"
    fi
  done
}

# Through /proc rather than sysctl(8), which not every machine has; /proc/sys/net
# is that of the namespace the writer runs in.
set_sysctl() {
  echo "$3" | ip netns exec "$1" tee "/proc/sys/net/$2" >/dev/null
}

# A host's namespace NS, with loopback up.
add_namespace() {
  local ns=$1
  ip netns add "$ns"
  # No IPv6 chatter on the links; only the IPv4 traffic under test.
  set_sysctl "$ns" ipv6/conf/all/disable_ipv6 1 2>/dev/null || true
  set_sysctl "$ns" ipv6/conf/default/disable_ipv6 1 2>/dev/null || true
  # A receiver moving within its subnet adds the new address before it
  # drops the old one; the new one must survive that.
  set_sysctl "$ns" ipv4/conf/all/promote_secondaries 1
  set_sysctl "$ns" ipv4/conf/default/promote_secondaries 1
  ip -n "$ns" link set lo up
}

# A link from bridge BRIDGE to HOST's interface DEVICE with ADDRESS.
add_link() {
  local prefix=$1 host=$2 bridge=$3 device=$4 address=$5
  local ns="$prefix-$host"
  # Made inside the bridge's namespace with its peer placed straight into
  # the host's: neither end ever exists in the machine's namespace.
  ip -n "$prefix-br" link add "$host-$device" type veth peer name "$device" netns "$ns"
  ip -n "$prefix-br" link set "$host-$device" master "$bridge" up
  ip -n "$ns" address add "$address/$PREFIX_LENGTH" dev "$device"
  ip -n "$ns" link set "$device" up
}

add_host() {
  local prefix=$1 host=$2
  local ns="$prefix-$host"
  add_namespace "$ns"
  if [[ $host == office ]]; then
    add_link "$prefix" "$host" br1 eth0 "$(address_of "$host")"
  else
    add_link "$prefix" "$host" br0 eth0 "$(address_of "$host")"
  fi
  [[ $host == pc ]] || ip -n "$ns" route add default dev eth0
}

# An lwIP receiver: the TAP device is made in its own namespace, where
# q41sim attaches to it, and bridged there to the LAN.
add_lwip_host() {
  local prefix=$1 host=$2
  local ns="$prefix-$host"
  add_namespace "$ns"
  ip -n "$prefix-br" link add "$host-eth0" type veth peer name uplink netns "$ns"
  ip -n "$prefix-br" link set "$host-eth0" master br0 up
  ip -n "$ns" tuntap add dev eth0 mode tap
  ip -n "$ns" link add br0 type bridge stp_state 0 forward_delay 0
  ip -n "$ns" link set uplink master br0 up
  ip -n "$ns" link set eth0 master br0 up
  ip -n "$ns" link set br0 up
}

add_bridge() {
  ip -n "$1-br" link add "$2" type bridge stp_state 0 forward_delay 0
  ip -n "$1-br" link set "$2" up
}

cmd_up() {
  local prefix=${1:-} receivers=1 foreign=0 office="" relay=0 lwip=0
  [[ -n "$prefix" ]] || usage
  check_prefix "$prefix"
  shift
  while (($#)); do
    case "$1" in
      --foreign) foreign=1 ;;
      --relay) relay=1 ;;
      --lwip) lwip=1 ;;
      --office)
        office=${2:-}
        [[ "$office" =~ ^(none|office|field)$ ]] || die "--office takes none, office or field"
        shift
        ;;
      *)
        [[ "$1" =~ ^[0-9]+$ ]] || die "bad receiver count '$1'"
        receivers=$1
        ;;
    esac
    shift
  done
  ((receivers >= 0 && receivers <= MAX_RECEIVERS)) || die "0 to $MAX_RECEIVERS receivers"
  ((!foreign || receivers <= MAX_RECEIVERS_WITH_FOREIGN)) ||
    die "with --foreign, at most $MAX_RECEIVERS_WITH_FOREIGN receivers"
  [[ $EUID -eq 0 ]] || die "needs root to make network namespaces"
  [[ -z "$(hosts_of "$prefix")" ]] || die "namespaces of $prefix exist already"

  # A half-built LAN is removed again.
  trap 'cmd_down "$prefix" >/dev/null 2>&1' ERR
  add_namespace "$prefix-br"
  add_bridge "$prefix" br0
  add_host "$prefix" pc
  if ((relay)); then
    local br="$prefix-br"
    ip -n "$br" link set pc-eth0 nomaster promisc on
    ip -n "$br" link add relay-br type veth peer name relay-pc
    ip -n "$br" link set relay-br master br0 up
    ip -n "$br" link set relay-pc promisc on up
  fi
  local n
  for ((n = 1; n <= receivers; n++)); do
    if ((lwip)); then
      add_lwip_host "$prefix" "rx$n"
    else
      add_host "$prefix" "rx$n"
    fi
  done
  if ((foreign)); then
    add_host "$prefix" foreign
  fi
  if [[ -n "$office" ]]; then
    add_bridge "$prefix" br1
    add_host "$prefix" office
    add_link "$prefix" pc br1 eth1 "$OFFICE_SUBNET.1"
    case "$office" in
      office) ip -n "$prefix-pc" route add default dev eth1 ;;
      field) ip -n "$prefix-pc" route add default dev eth0 ;;
    esac
  fi
  trap - ERR
}

cmd_replug() {
  (($# == 1)) || usage
  check_prefix "$1"
  local prefix=$1
  local pc="$prefix-pc" mac addresses routes address route
  mac=$(ip -n "$pc" -o link show dev eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
  [[ -n "$mac" ]] || die "the PC of $prefix has no eth0"
  addresses=$(ip -n "$pc" -4 -o address show dev eth0 | awk '{print $4}')
  routes=$(pc_routes "$pc")
  # Deleting either end of a veth pair deletes both.
  ip -n "$prefix-br" link delete pc-eth0
  ip -n "$prefix-br" link add pc-eth0 type veth peer name eth0 address "$mac" netns "$pc"
  ip -n "$prefix-br" link set pc-eth0 master br0 up
  for address in $addresses; do
    ip -n "$pc" address add "$address" dev eth0
  done
  ip -n "$pc" link set eth0 up
  restore_pc_routes "$pc" "$routes"
}

# The PC's routes by eth0, which go with its last address or the device;
# not those the kernel makes for an address, which come back with it.
pc_routes() {
  ip -n "$1" -4 route show dev eth0 | grep -v 'proto kernel' || true
}

restore_pc_routes() {
  local route
  while read -r route; do
    # shellcheck disable=SC2086
    [[ -z "$route" ]] || ip -n "$1" route add $route dev eth0
  done <<<"$2"
}

cmd_other_subnet_first() {
  (($# == 1)) || usage
  check_prefix "$1"
  local prefix=$1 host own routes address
  local pc="$prefix-pc"
  own=$(ip -n "$pc" -4 -o address show dev eth0 | awk '{print $4}')
  routes=$(pc_routes "$pc")
  ip -n "$pc" address flush dev eth0
  ip -n "$pc" address add "$OTHER_SUBNET.5/$PREFIX_LENGTH" dev eth0
  for address in $own; do
    ip -n "$pc" address add "$address" dev eth0
  done
  restore_pc_routes "$pc" "$routes"
  for host in $(hosts_of "$prefix"); do
    if [[ "$host" =~ -rx[0-9]+$ ]]; then
      ip -n "$host" route add unreachable "$OTHER_SUBNET.0/$PREFIX_LENGTH"
    fi
  done
}

cmd_unconfigure() {
  (($# == 2)) || usage
  check_prefix "$1"
  [[ "$2" =~ ^rx[1-9][0-9]*$ ]] || die "only a receiver can be unconfigured, not '$2'"
  local ns="$1-$2"
  ip -n "$ns" -4 address flush dev eth0
  set_sysctl "$ns" ipv4/conf/all/rp_filter 0
  set_sysctl "$ns" ipv4/conf/eth0/rp_filter 0
}

cmd_filter() {
  (($# == 6)) || usage
  local prefix=$1 host=$2 dir=$3 delay=$4 jitter=$5 dup=$6
  check_prefix "$prefix"
  check_host "$host"
  [[ "$delay$jitter$dup" =~ ^[0-9]+$ ]] || die "delay, jitter and duplicates are whole numbers"
  local ns="$prefix-br" hub="$host-fh" wire="$host-fw" bridge="$host-fbr"
  mkdir -p "$dir"
  ip -n "$ns" tuntap add dev "$hub" mode tap
  ip -n "$ns" tuntap add dev "$wire" mode tap
  add_bridge "$prefix" "$bridge"
  ip -n "$ns" link set "$host-eth0" nomaster
  ip -n "$ns" link set "$host-eth0" master "$bridge" up
  ip -n "$ns" link set "$hub" master "$bridge" up
  ip -n "$ns" link set "$wire" master br0 up
  ip netns exec "$ns" vde_switch --daemon --hub --tap "$hub" --sock "$dir/hub" \
    --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1
  # The filter's input stays open, or it ends at once; its own group, so
  # that down ends the sleep with it. Not through dpipe: that damages frames.
  # shellcheck disable=SC2016 # expanded by the inner shell
  ip netns exec "$ns" setsid -f sh -c 'echo $$ >"$1/filter.pgid"; sleep infinity |
    wirefilter -v "$1/hub:tap://$2" -d "$3+$4" -D "$5"' sh "$dir" "$wire" "$delay" "$jitter" "$dup" \
    </dev/null >"$dir/filter.log" 2>&1
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    [[ -s "$dir/filter.pgid" ]] && break
    sleep 0.1
  done
  [[ -s "$dir/filter.pgid" ]] || die "the wire filter did not start"
}

cmd_exec() {
  (($# >= 3)) || usage
  check_prefix "$1"
  check_host "$2"
  local ns="$1-$2"
  shift 2
  exec ip netns exec "$ns" "$@"
}

cmd_down() {
  local prefix=${1:-}
  [[ -n "$prefix" ]] || usage
  check_prefix "$prefix"
  local ns pids
  for ns in $(hosts_of "$prefix"); do
    # A namespace lives on, unnamed, while processes are inside. Only
    # processes of this run can be there: those the run itself started.
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    if [[ -n "$pids" ]]; then
      echo "lan.sh: ending processes left in $ns: $pids" >&2
      # shellcheck disable=SC2086
      kill -TERM $pids 2>/dev/null || true
      sleep 0.5
      pids=$(ip netns pids "$ns" 2>/dev/null || true)
      # shellcheck disable=SC2086
      [[ -z "$pids" ]] || kill -KILL $pids 2>/dev/null || true
    fi
    ip netns delete "$ns"
  done
}

main() {
  local command=${1:-}
  [[ -n "$command" ]] || usage
  shift
  case "$command" in
    prefix) echo "ktu-$$-$RANDOM" ;;
    up) cmd_up "$@" ;;
    exec) cmd_exec "$@" ;;
    address)
      (($# == 1)) || usage
      check_host "$1"
      address_of "$1"
      ;;
    hosts)
      (($# == 1)) || usage
      check_prefix "$1"
      hosts_of "$1"
      ;;
    down) cmd_down "$@" ;;
    replug) cmd_replug "$@" ;;
    other-subnet-first) cmd_other_subnet_first "$@" ;;
    unconfigure) cmd_unconfigure "$@" ;;
    filter) cmd_filter "$@" ;;
    *) usage ;;
  esac
}

main "$@"
