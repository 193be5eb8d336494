"""The test LAN itself: it stays inside its own namespaces, carries
broadcasts from the PC to every host, and leaves nothing behind."""

import subprocess
import sys
import unittest

from harness import TOOL_PORT, LanTestCase, host_address
from peers import Listener

# The PC has no default route: a broadcast leaves only by a named interface
# (IP_UNICAST_IF), and without one fails with ENETUNREACH.
SENDER = f"""
import errno, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", {TOOL_PORT}))
try:
    s.sendto(b"unrouted", ("255.255.255.255", 9))
except OSError as error:
    print("unrouted", errno.errorcode[error.errno])
s.setsockopt(socket.IPPROTO_IP, 50, struct.pack("!I", socket.if_nametoindex("eth0")))
s.sendto(b"hello", ("255.255.255.255", 9))
"""


def host_network_state():
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True,
                           check=True).stdout
    addresses = subprocess.run(["ip", "-o", "address", "show"], capture_output=True, text=True,
                               check=True).stdout
    # Counters and timers change on their own; names and addresses do not.
    return ([line.split(":")[1].strip() for line in links.splitlines()],
            sorted(" ".join(line.split()[1:4]) for line in addresses.splitlines()))


class LanTest(LanTestCase):
    def setUp(self):
        pass  # each test makes its own

    def test_lan_lives_in_its_own_namespaces_and_goes_away(self):
        before = host_network_state()
        lan = self.make_lan(receivers=2, foreign=True)
        hosts = ["br", "foreign", "pc", "rx1", "rx2"]
        self.assertEqual(lan.namespaces(), sorted(lan.namespace(h) for h in hosts))
        for host in ("pc", "rx1", "rx2", "foreign"):
            self.assertEqual(lan.ipv4_addresses(host), [host_address(host)])
        self.assertEqual(host_network_state(), before)
        lan.down()
        self.assertEqual(lan.namespaces(), [])
        self.assertEqual(host_network_state(), before)

    def test_office_layouts_put_the_default_route_where_asked(self):
        for route, device in (("none", None), ("office", "eth1"), ("field", "eth0")):
            with self.subTest(route=route):
                lan = self.make_lan(office=route)
                self.assertIn(lan.namespace("office"), lan.namespaces())
                self.assertEqual(lan.ipv4_addresses("pc", "eth1"), ["10.78.0.1"])
                self.assertEqual(lan.ipv4_addresses("office"), [host_address("office")])
                default = lan.run("pc", "ip", "route", "show", "default").split()
                self.assertEqual(default[2:3] if device else default, [device] if device else [])
                lan.down()

    def test_broadcast_from_the_pc_reaches_every_host(self):
        lan = self.make_lan(receivers=2, foreign=True)
        listeners = {}
        for host in ("rx1", "rx2", "foreign"):
            # Each waits for one datagram on the discard port.
            listeners[host] = Listener(lan, host, 9)
        self.assertEqual(lan.run("pc", sys.executable, "-c", SENDER), "unrouted ENETUNREACH\n")
        for host, listener in listeners.items():
            with self.subTest(host=host):
                self.assertEqual(listener.heard(), ["10.77.0.1", str(TOOL_PORT), "hello"])


if __name__ == "__main__":
    unittest.main()
