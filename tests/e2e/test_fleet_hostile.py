"""ktu-fleet against what a segment may hold besides well-behaved receivers:
a host that floods it with reports of many MACs, datagrams that are no
report, text bytes that a terminal would obey, a host that already holds
the address that ip is to give, and new identities that name no station."""

import socket
import subprocess
import sys
import unittest

import harness
from fleet import FAILED, OK, REFUSED, USAGE, FleetTestCase, three_receivers
from harness import PORT_STATUS, TOOL_PORT, host_address

FOREIGN = host_address("foreign")
MACS_ON_ONE_ADDRESS = 3000
# Longer rows are what the table must never hold.
LONGEST_ROW = 300

# Sends, from the foreign host to the PC's port, each hex PAYLOAD of
# "PORT:PAYLOAD" from PORT, then COUNT reports of MACs 02-00-00-00-xx-xx
# from the reports' own port, paced so that the PC's receive buffer seldom
# overflows. It says "ready" once started, and sends when a line comes on
# its input.
FLOOD = r"""
import socket, sys, time
pc, count = sys.argv[1], int(sys.argv[2])
report = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
report.bind(("0.0.0.0", 6483))
print("ready", flush=True)
sys.stdin.readline()
for item in sys.argv[3:]:
    port, payload = item.split(":")
    s = report if int(port) == 6483 else socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if s is not report:
        s.bind(("0.0.0.0", int(port)))
    s.sendto(bytes.fromhex(payload), (pc, 6482))
for n in range(count):
    body = bytearray(106)
    body[0:6] = b"BL 1.0"
    body[10:16] = bytes([2, 0, 0, 0, n >> 8, n & 0xFF])
    body[16:20] = socket.inet_aton("10.77.0.99")
    body[40:47] = b"APP 1.0"
    report.sendto(bytes(body), (pc, 6482))
    if n % 25 == 24:
        time.sleep(0.01)
"""


def crafted_report(mac, bootloader, application):
    """A whole report from the foreign host with these raw bytes."""
    body = bytearray(106)
    body[0:len(bootloader)] = bootloader
    body[10:16] = bytes.fromhex(mac.replace("-", ""))
    body[16:20] = socket.inet_aton(FOREIGN)
    body[40:40 + len(application)] = application
    return bytes(body)


class HostileTestCase(FleetTestCase):
    receivers = 1
    foreign = True

    def setUp(self):
        super().setUp()
        self.start_receivers(receivers=three_receivers()[:1])
        self.first = self.rx[0]


class ListTest(HostileTestCase):
    def test_many_macs_on_one_address_and_what_is_no_report(self):
        odd = "02-00-00-00-99-01"
        hidden = "02-00-00-00-99-02"  # a whole report, but from another port
        extra = [
            (PORT_STATUS, crafted_report(odd, b"\x9b" b"31m", b"A\xc2\x9b" b"2J\x1b]0;x\x07")),
            (PORT_STATUS, b""),
            (PORT_STATUS, bytes(105)),
            (7000, crafted_report(hidden, b"BL", b"APP")),
        ]
        flood = self.lan.spawn("foreign", [sys.executable, "-c", FLOOD, host_address("pc"),
                                           str(MACS_ON_ONE_ADDRESS),
                                           *(f"{port}:{payload.hex()}" for port, payload in extra)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(flood.stdout.readline(), "ready\n")
        fleet = self.lan.start_fleet("list", "--listen", "5")
        fleet.wait_bound()
        flood.communicate("go\n", timeout=30)
        run = fleet.finish(timeout=60)
        self.assert_status(run, OK)
        lines = run.stdout.splitlines()
        # A loaded machine may drop a few of the flood before the program
        # reads them; what is checked is what it made of those it heard.
        heard = int(lines[-1].split()[0])
        self.assertEqual(lines[-1], f"{heard} receivers heard")
        self.assertGreater(heard, MACS_ON_ONE_ADDRESS // 2, lines[-4:])
        # A row each and a few lines more, none of them long.
        self.assertLessEqual(len(lines), heard + 5)
        self.assertLessEqual(max(len(line) for line in lines), LONGEST_ROW)
        self.assertLessEqual(len(run.stdout), (heard + 5) * LONGEST_ROW)
        # Every receiver but rx1 is at the foreign host's address: one line.
        self.assertEqual([line for line in lines if line.startswith(FOREIGN)],
                         [f"{FOREIGN} is the source of {heard - 1} MACs: {odd}, "
                          f"02-00-00-00-00-00 and {heard - 3} more"])
        # What is no report is no receiver, and is said in one line.
        self.assertNotIn("00-00-00-00-00-00", run.stdout)
        self.assertNotIn(hidden, run.stdout)
        self.assertIn("3 malformed datagrams to port 6482 ignored: no status report", lines)
        # The receiver's control bytes reach the terminal as '?'.
        [row] = [line for line in lines if line.startswith(odd)]
        self.assertIn("?31m", row)
        self.assertIn("A?2J?]0;x?", row)
        for control in ("\x1b", "\x07", "\x9b", "\xc2\x9b"):
            self.assertNotIn(control, run.stdout)


class IpTest(HostileTestCase):
    def test_an_address_another_host_answers_for_is_refused(self):
        marks = self.marks()
        rows = [("with the right to send ARP", ())]
        if harness.TARGET == "linux":
            # Without CAP_NET_RAW the neighbour table answers instead.
            rows.append(("without it", ("setpriv", "--inh-caps=-all", "--bounding-set=-net_raw")))
        for name, runner in rows:
            with self.subTest(name):
                # ip listens for 10 s at least, to know every receiver.
                run = self.lan.run_fleet("ip", "--mac", self.first.mac, FOREIGN, "--yes",
                                         runner=runner)
                self.assert_status(run, REFUSED)
                self.assertIn(f"{FOREIGN} is answered for by the host", run.stderr)
                self.assert_error_line(run)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), [self.first.ip])
        # Nothing but the neighbour table's probe: an empty datagram to the
        # discard port of the host asked for. Wine's SendARP is not
        # supported, so the Windows build asks the table too.
        taken, sent = self.traffic_since(marks)
        self.assertEqual(taken, [[]])
        by_table = len(rows) > 1 or harness.TARGET == "windows"
        self.assertEqual({(d.destination, d.destination_port, d.payload) for d in sent},
                         {(FOREIGN, 9, b"")} if by_table else set())

    def test_reserved_addresses_malformed_ones_and_the_address_it_has(self):
        marks = self.marks()
        rows = [("240.0.0.1", REFUSED), ("255.255.255.254", REFUSED), ("10.77.0.050", USAGE),
                ("10.77.0", USAGE)]
        for address, status in rows:
            with self.subTest(address=address):
                run = self.fleet("ip", "--mac", self.first.mac, address, "--yes")
                self.assert_status(run, status)
                self.assert_error_line(run)
        # Where it is already: nothing to do and nothing sent. (Off a
        # terminal without --yes it is refused before listening, as any ip.)
        run = self.fleet("ip", "--mac", self.first.mac, self.first.ip, "--yes", "--json")
        self.assert_status(run, OK)
        [target, last] = run.objects()
        self.assertEqual({key: target[key] for key in
                          ("ok", "code", "error", "attempts", "address_before", "address_after")},
                         {"ok": True, "code": None, "error": None, "attempts": 0,
                          "address_before": self.first.ip, "address_after": self.first.ip})
        self.assertIn("already: nothing sent", run.stderr)
        self.assert_nothing_sent(marks, run)


class IdentityTest(HostileTestCase):
    def test_a_new_mac_must_name_one_station(self):
        marks = self.marks()
        rows = [("ff-ff-ff-ff-ff-ff", REFUSED), ("01-00-5e-00-00-01", REFUSED),
                ("00-00-00-00-00-00", REFUSED), ("00-0a-b5-00-00", USAGE)]
        for mac, status in rows:
            with self.subTest(mac=mac):
                run = self.fleet("mac", "--mac", self.first.mac, mac, "--yes")
                self.assert_status(run, status)
                self.assert_error_line(run)
        self.assert_nothing_sent(marks)

    def test_an_unconfirmed_erase_says_why_once(self):
        marks = self.marks()
        run = self.fleet("erase", "--mac", self.first.mac, "--listen", "0.5")
        self.assert_status(run, REFUSED)
        self.assertEqual((run.stdout + run.stderr).count("give --yes"), 1, run)
        self.assert_nothing_sent(marks)

    def test_an_image_name_with_control_bytes_is_shown_safely(self):
        name = "app\x1b[2J\n\x9b.bin"
        self.write_file(name, b"\x01" * 700)
        rows = [("the plan", ["load", name, "--mac", self.first.mac, "--dry-run"], OK),
                ("an error line", ["load", name + "x", "--mac", self.first.mac], USAGE)]
        for what, arguments, status in rows:
            with self.subTest(what):
                run = self.fleet(*arguments, "--listen", "0.5")
                self.assert_status(run, status)
                shown = run.stdout + run.stderr
                self.assertIn("app?[2J??.bin", shown)
                self.assertNotIn("\x1b", shown)


if __name__ == "__main__":
    unittest.main()
