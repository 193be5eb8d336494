"""Stands between the PC's link and the bridge, and drops or duplicates the
PC's UDP datagrams; everything else passes as it is.

    relay.py PC_SIDE BRIDGE_SIDE DROP DUPLICATE SEED STATS

Runs in the bridge's namespace of a LAN made with `lan.sh up ... --relay`,
on packet sockets: PC_SIDE is the PC's link, BRIDGE_SIDE the link into the
bridge. DROP and DUPLICATE are the shares (0 to 1) of the PC's UDP frames to
drop and to send twice, drawn from a generator seeded with SEED, so that a
run is repeatable frame by frame. The line "ready" goes to STATS once both
sockets are bound; the counts "frames= dropped= duplicated=" are added after
every frame from the PC. Ends on SIGTERM.
"""

import random
import select
import signal
import socket
import sys

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


def is_ipv4_udp(frame):
    return len(frame) >= 34 and frame[12:14] == b"\x08\x00" and frame[23] == socket.IPPROTO_UDP


def without_udp_checksum(frame):
    """veth leaves the UDP checksum to be filled in later, and a frame taken
    off the link and sent again would keep the unfinished one; 0 says that
    the datagram carries none, which IPv4 allows."""
    if not is_ipv4_udp(frame):
        return frame
    checksum_at = 14 + (frame[14] & 0x0F) * 4 + 6
    return frame[:checksum_at] + b"\0\0" + frame[checksum_at + 2:]


def open_link(device):
    link = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    link.bind((device, ETH_P_ALL))
    return link


def main():
    pc_side, bridge_side = sys.argv[1], sys.argv[2]
    drop, duplicate = float(sys.argv[3]), float(sys.argv[4])
    chance = random.Random(int(sys.argv[5]))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    pc_link, bridge_link = open_link(pc_side), open_link(bridge_side)
    counts = {"frames": 0, "dropped": 0, "duplicated": 0}
    with open(sys.argv[6], "w", buffering=1) as stats:
        stats.write("ready\n")
        while True:
            readable, _, _ = select.select([pc_link, bridge_link], [], [])
            for link in readable:
                frame, address = link.recvfrom(65535)
                if address[2] == PACKET_OUTGOING:
                    continue  # our own send, seen again
                frame = without_udp_checksum(frame)
                if link is bridge_link:
                    pc_link.send(frame)
                    continue
                if not is_ipv4_udp(frame):
                    bridge_link.send(frame)
                    continue
                counts["frames"] += 1
                draw = chance.random()
                if draw < drop:
                    counts["dropped"] += 1
                else:
                    bridge_link.send(frame)
                    if draw < drop + duplicate:
                        counts["duplicated"] += 1
                        bridge_link.send(frame)
                stats.write(" ".join(f"{k}={v}" for k, v in counts.items()) + "\n")


if __name__ == "__main__":
    main()
