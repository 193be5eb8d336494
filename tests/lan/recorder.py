"""Records every IPv4 UDP datagram that reaches this host's interface.

    recorder.py DEVICE LOG

Runs in a host's namespace of the test LAN, on a packet socket, so that it
sees datagrams to any port and any address, whether or not a program
listens there. The socket takes frames of every protocol and keeps the
IPv4 ones: on a bridge's port (the bridge's end of the PC's link, say) the
bridge takes each frame before a socket of one protocol would see it. Each datagram is one line of LOG, flushed at once:
`<source>:<port> > <destination>:<port> len=N <hex>`. The line "ready"
comes first, once the socket is bound. Ends on SIGTERM.
"""

import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4


def main():
    device, log_path = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    capture.bind((device, ETH_P_ALL))
    with open(log_path, "w", buffering=1) as log:
        log.write("ready\n")
        while True:
            packet, (_, protocol, packet_type, _, _) = capture.recvfrom(65535)
            if (protocol != ETH_P_IP or packet_type == PACKET_OUTGOING or len(packet) < 20 or
                    packet[9] != socket.IPPROTO_UDP):
                continue
            header_length = (packet[0] & 0x0F) * 4
            source, destination = socket.inet_ntoa(packet[12:16]), socket.inet_ntoa(packet[16:20])
            udp = packet[header_length:]
            if len(udp) < 8:
                continue
            source_port, destination_port, length = struct.unpack("!HHH", udp[:6])
            payload = udp[8:length]
            log.write(f"{source}:{source_port} > {destination}:{destination_port} "
                      f"len={len(payload)} {payload.hex()}\n")


if __name__ == "__main__":
    main()
