"""Other programs on the test LAN: small UDP peers that send, listen, flood
or hold a port from inside one of the LAN's namespaces.

The functions start this same file with Python in the host's namespace, so
that every socket is opened there and never in the machine's own. Run as a
program it is the peer itself:

    peers.py send FROM ADDRESS PORT:HEX...
    peers.py listen PORT
    peers.py flood FROM_PORT ADDRESS PORT HEX
    peers.py hold PORT

FROM is ADDRESS:PORT to bind the sending socket to, or "-" for a port of
the system's choosing.
"""

import pathlib
import socket
import subprocess
import sys

PEER = pathlib.Path(__file__).resolve()


def _argv(*arguments):
    return [sys.executable, PEER, *(str(a) for a in arguments)]


def send_datagrams(lan, host, address, datagrams, from_port=None, from_address=None):
    """Sends each (port, payload) of `datagrams` to `address` from `host`,
    all from one socket, and returns once they are sent. The socket is bound
    to `from_address` and `from_port` where given; otherwise the system picks
    its port."""
    bound = "-" if from_port is None and from_address is None else \
        f"{from_address or '0.0.0.0'}:{from_port or 0}"
    items = [f"{port}:{payload.hex()}" for port, payload in datagrams]
    lan.run(host, *_argv("send", bound, address, *items))


def _started(lan, host, argv, line, **popen):
    process = lan.spawn(host, argv, stdout=subprocess.PIPE, text=True, **popen)
    said = process.stdout.readline()
    if said != line:
        raise AssertionError(f"the peer at {host} said {said!r}, not {line!r}")
    return process


class Listener:
    """Waits at `host` for one datagram on `port` (for up to five seconds)."""

    def __init__(self, lan, host, port):
        self.process = _started(lan, host, _argv("listen", port), "ready\n")

    def heard(self):
        """The sender's address, its port and the payload as text, once the
        datagram has come."""
        words = self.process.stdout.readline().split()
        self.process.wait(5)
        return words


class Flooder:
    """At `host`, bound to `from_port`: floods `address`:`port` with copies
    of `payload` on demand."""

    def __init__(self, lan, host, from_port, address, port, payload):
        self.lan = lan
        self.process = _started(lan, host, _argv("flood", from_port, address, port, payload.hex()),
                                "ready\n", stdin=subprocess.PIPE)

    def send(self, count):
        """Sends `count` copies and returns once they are sent."""
        self.process.stdin.write(f"{count}\n")
        self.process.stdin.flush()
        said = self.process.stdout.readline()
        if said != "sent\n":
            raise AssertionError(f"the flooder said {said!r} after {count} datagrams")

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)
        self.lan.forget(self.process)


class PortHolder:
    """Holds UDP `port` at `host` until released."""

    def __init__(self, lan, host, port):
        self.lan = lan
        self.process = _started(lan, host, _argv("hold", port), "held\n", stdin=subprocess.PIPE)

    def release(self):
        """Frees the port; returns the holder's exit status."""
        self.process.stdin.close()
        code = self.process.wait(5)
        self.lan.forget(self.process)
        return code


def _udp_socket(bound="-"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if bound != "-":
        address, port = bound.rsplit(":", 1)
        s.bind((address, int(port)))
    return s


def _send(bound, address, *items):
    s = _udp_socket(bound)
    # A receiver may stand on its subnet's broadcast address.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    for item in items:
        port, payload = item.split(":")
        s.sendto(bytes.fromhex(payload), (address, int(port)))


def _listen(port):
    s = _udp_socket(f"0.0.0.0:{port}")
    s.settimeout(5)
    print("ready", flush=True)
    data, (host, sender_port) = s.recvfrom(2048)
    print(host, sender_port, data.decode(), flush=True)


def _flood(from_port, address, port, payload):
    # For every line N on standard input, N datagrams.
    s = _udp_socket(f"0.0.0.0:{from_port}")
    print("ready", flush=True)
    for line in sys.stdin:
        for _ in range(int(line)):
            s.sendto(bytes.fromhex(payload), (address, int(port)))
        print("sent", flush=True)


def _hold(port):
    # Until standard input ends.
    s = _udp_socket(f"0.0.0.0:{port}")
    print("held", flush=True)
    sys.stdin.read()
    s.close()


if __name__ == "__main__":
    commands = {"send": _send, "listen": _listen, "flood": _flood, "hold": _hold}
    commands[sys.argv[1]](*sys.argv[2:])
