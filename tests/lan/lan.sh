#!/usr/bin/env bash
# The test LAN: network namespaces joined by veth links to a bridge that
# itself lives in a namespace of the run, so nothing is created in the
# machine's own namespace and nothing sent on the LAN can leave it.
#
#   lan.sh prefix                          print a fresh run prefix (ktu-<pid>-<random>)
#   lan.sh up PREFIX [NRECEIVERS] [--foreign]
#   lan.sh exec PREFIX HOST COMMAND...     run COMMAND in HOST's namespace
#   lan.sh address HOST                    print HOST's address
#   lan.sh hosts PREFIX                    list the namespaces of PREFIX
#   lan.sh down PREFIX                     remove them all
#
# HOST is pc, rx1, rx2, ... or foreign. Namespaces are PREFIX-br (the
# bridge), PREFIX-pc, PREFIX-rxN and PREFIX-foreign. Addresses (/24):
# pc 10.77.0.1, rxN 10.77.0.(9+N), foreign 10.77.0.99. Each host has a
# default route through its link, so that 255.255.255.255 goes out there.
set -euo pipefail

readonly SUBNET=10.77.0
readonly PREFIX_LENGTH=24
readonly MAX_RECEIVERS=8

die() {
  echo "lan.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,17s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# "ktu-" and a unique part of letters, digits and inner hyphens. A bare
# "ktu-" would match every run's namespaces.
check_prefix() {
  [[ "$1" =~ ^ktu-[A-Za-z0-9]+(-[A-Za-z0-9]+)*$ ]] ||
    die "prefix must be ktu- followed by a unique part, got '$1'"
}

check_host() {
  [[ "$1" =~ ^(pc|foreign|br|rx[1-9][0-9]*)$ ]] || die "unknown host '$1'"
}

address_of() {
  case "$1" in
    pc) echo "$SUBNET.1" ;;
    foreign) echo "$SUBNET.99" ;;
    rx*) echo "$SUBNET.$((9 + ${1#rx}))" ;;
    *) die "host '$1' has no address" ;;
  esac
}

# Only names this script makes, never a pattern wider than the run.
hosts_of() {
  local name
  ip netns list | while read -r name _; do
    if [[ "$name" =~ ^"$1"-(br|pc|foreign|rx[1-9][0-9]*)$ ]]; then
      echo "$name"
    fi
  done
}

# Through /proc rather than sysctl(8), which not every machine has; /proc/sys/net
# is that of the namespace the writer runs in.
set_sysctl() {
  echo "$3" | ip netns exec "$1" tee "/proc/sys/net/$2" >/dev/null
}

host_sysctls() {
  # No IPv6 chatter on the links; only the IPv4 traffic under test.
  set_sysctl "$1" ipv6/conf/all/disable_ipv6 1 2>/dev/null || true
  set_sysctl "$1" ipv6/conf/default/disable_ipv6 1 2>/dev/null || true
  # A receiver moving within its subnet adds the new address before it
  # drops the old one; the new one must survive that.
  set_sysctl "$1" ipv4/conf/all/promote_secondaries 1
  set_sysctl "$1" ipv4/conf/default/promote_secondaries 1
}

add_host() {
  local prefix=$1 host=$2
  local ns="$prefix-$host" bridge="$prefix-br"
  ip netns add "$ns"
  host_sysctls "$ns"
  ip -n "$ns" link set lo up
  # Made inside the bridge's namespace with its peer placed straight into
  # the host's: neither end ever exists in the machine's namespace.
  ip -n "$bridge" link add "$host" type veth peer name eth0 netns "$ns"
  ip -n "$bridge" link set "$host" master br0 up
  ip -n "$ns" address add "$(address_of "$host")/$PREFIX_LENGTH" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default dev eth0
}

cmd_up() {
  local prefix=${1:-} receivers=1 foreign=0
  [[ -n "$prefix" ]] || usage
  check_prefix "$prefix"
  shift
  local arg
  for arg in "$@"; do
    case "$arg" in
      --foreign) foreign=1 ;;
      *)
        [[ "$arg" =~ ^[0-9]+$ ]] || die "bad receiver count '$arg'"
        receivers=$arg
        ;;
    esac
  done
  ((receivers >= 0 && receivers <= MAX_RECEIVERS)) || die "0 to $MAX_RECEIVERS receivers"
  [[ $EUID -eq 0 ]] || die "needs root to make network namespaces"
  [[ -z "$(hosts_of "$prefix")" ]] || die "namespaces of $prefix exist already"

  # A half-built LAN is removed again.
  trap 'cmd_down "$prefix" >/dev/null 2>&1' ERR
  ip netns add "$prefix-br"
  host_sysctls "$prefix-br"
  ip -n "$prefix-br" link set lo up
  ip -n "$prefix-br" link add br0 type bridge stp_state 0 forward_delay 0
  ip -n "$prefix-br" link set br0 up
  add_host "$prefix" pc
  local n
  for ((n = 1; n <= receivers; n++)); do
    add_host "$prefix" "rx$n"
  done
  if ((foreign)); then
    add_host "$prefix" foreign
  fi
  trap - ERR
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
    *) usage ;;
  esac
}

main "$@"
