"""Which IPv4 addresses of a /24 a station answers ARP for.

    arp-probe.py DEVICE SUBNET MAC

Runs in a namespace of the test LAN. Sends an ARP probe (sender address
0.0.0.0, so that no host learns anything from it) for SUBNET.1 to
SUBNET.254 out of DEVICE, waits half a second and prints, one a line, the
addresses that the station with Ethernet address MAC (xx-xx-xx-xx-xx-xx)
answered for. This is how the tests see the address of a receiver whose IP
stack is not the namespace's own.
"""

import socket
import struct
import sys
import time

ETH_P_ARP = 0x0806
BROADCAST = b"\xff" * 6


def main():
    device, subnet, mac = sys.argv[1], sys.argv[2], sys.argv[3]
    station = bytes.fromhex(mac.replace("-", "").replace(":", ""))
    link = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    link.bind((device, ETH_P_ARP))
    own = link.getsockname()[4]
    for last in range(1, 255):
        target = socket.inet_aton(f"{subnet}.{last}")
        arp = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 1, own, b"\0" * 4, b"\0" * 6,
                          target)
        link.send(BROADCAST + own + struct.pack("!H", ETH_P_ARP) + arp)
    answered = set()
    deadline = time.monotonic() + 0.5
    while (left := deadline - time.monotonic()) > 0:
        link.settimeout(left)
        try:
            frame = link.recv(2048)
        except socket.timeout:
            break
        if len(frame) < 42:
            continue
        operation, sender_mac, sender_ip = struct.unpack("!6xH6s4s", frame[14:32])
        if operation == 2 and sender_mac == station:
            answered.add(socket.inet_ntoa(sender_ip))
    for address in sorted(answered, key=socket.inet_aton):
        print(address)


if __name__ == "__main__":
    main()
