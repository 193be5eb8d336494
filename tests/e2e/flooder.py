#!/usr/bin/env python3
"""A flood of status reports from made-up receivers, for the tests and the
benchmark of a PC under one: run on a host of the test LAN, it sends RATE
whole reports a second, each from a MAC of its own drawn at random (the
locally administered 02-…), to ADDRESS, the PC's port 6482, from the
reports' port 6483.

    flooder.py ADDRESS RATE

It prints "ready" once its socket is bound, and floods until its standard
input ends (or it is ended), then prints how many it sent."""

import random
import socket
import sys
import threading
import time

TOOL_PORT = 6482
PORT_STATUS = 6483
# A report's layout: the bootloader's version at 0, the MAC at 10, the
# report's own address at 16, the application's version at 40.
REPORT_LENGTH = 106
BATCHES_PER_SECOND = 100


def report_template():
    body = bytearray(REPORT_LENGTH)
    body[0:7] = b"BL 1.04"
    body[10] = 0x02
    body[16:20] = socket.inet_aton("10.77.0.250")
    body[40:47] = b"APP 0.0"
    return body


def main():
    address, rate = sys.argv[1], int(sys.argv[2])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("", PORT_STATUS))
    body = report_template()
    draw = random.Random(0x0F100D)
    ended = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
    print("ready", flush=True)
    per_batch = max(1, rate // BATCHES_PER_SECOND)
    sent = 0
    next_batch = time.monotonic()
    while not ended.is_set():
        for _ in range(per_batch):
            body[11:16] = draw.randbytes(5)
            try:
                sender.sendto(body, (address, TOOL_PORT))
                sent += 1
            except OSError:
                pass  # a full queue drops the datagram, as a switch would
        next_batch += 1 / BATCHES_PER_SECOND
        pause = next_batch - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    print(f"sent {sent}", flush=True)


if __name__ == "__main__":
    main()
