"""The simulated receiver's own promises: strict options, and no answer and
no change for a malformed request."""

import subprocess
import sys
import unittest

import harness
from harness import LanTestCase, Receiver

# Sends each payload to its port at the receiver, from port 6482.
SENDER = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 6482))
for item in sys.argv[2:]:
    port, payload = item.split(":")
    s.sendto(bytes.fromhex(payload), (sys.argv[1], int(port)))
"""


class Q41simTest(LanTestCase):
    def run_sim(self, *args):
        # Inside the receiver's namespace: an option taken by mistake would
        # start a receiver, and that must not broadcast on the machine's own
        # network.
        return subprocess.run(self.lan.in_host("rx1", harness.Q41SIM, *args), capture_output=True,
                              text=True, timeout=5)

    def test_options_are_parsed_strictly(self):
        bad = [
            ["--bogus"], ["extra"], ["--ip"], ["--ip", "10.77.0.256"], ["--ip", "10.77.0"],
            ["--mac", "00-0a-b5-00-00"], ["--mac", "00-0a-b5-00-00-0g"], ["--mac-prefix", "000ab5"],
            ["--interval-ms", "0"], ["--interval-ms", "-5"], ["--status-count", "x"],
            ["--silent", "6483"], ["--silent", "6487", "--silent", "6487"],
            ["--replies", "6486"], ["--replies", "6486="], ["--replies", "6486=8000,,8001"],
            ["--replies", "6486=70000"], ["--replies", "6489=8000"],
            ["--empty-reply", "80"], ["--reply-from-address", "255.255.255.255"],
            ["--oversized-at-block", "0"],
            ["--bootloader-version", "ten chars!"], ["--no-status=1"], ["--prefix-length", "31"],
        ]
        for args in bad:
            with self.subTest(args=args):
                done = self.run_sim(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn("Try 'q41sim --help'", done.stderr)
        done = self.run_sim("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("--reply-from-address", done.stdout)

    def test_malformed_requests_get_no_answer_and_change_nothing(self):
        receiver = Receiver("10.77.0.10")
        sim = self.lan.start_sim(receiver, "--no-status")
        malformed = [
            "6485:000ab5123456ff", "6485:", "6486:000000000000", "6486:0001000000020102",
            "6486:" + "00" * 1031, "6487:1958", "6487:195700", "6488:", "6492:1957",
            "6491:0a4d00", "6491:ffffffff", "6491:00000000", "6490:000ab5",
        ]
        self.lan.run("pc", sys.executable, "-c", SENDER, receiver.ip, *malformed)
        # Each request is logged, handled and answered within one turn, so
        # an answer would be in the log by the time its request's note is.
        harness.wait_until(lambda: len(sim.notes("malformed")) == len(malformed), 5,
                           "a note for every malformed request")
        self.assertEqual(sim.datagrams("tx"), [])
        self.assertEqual(self.lan.ipv4_addresses("rx1"), [receiver.ip])

        # Still the same receiver: its application is there to be run.
        self.lan.run("pc", sys.executable, "-c", SENDER, receiver.ip, "6488:1958")
        [reply] = sim.wait_for_datagrams("tx", 6488, 1)
        self.assertEqual(reply.payload, bytes.fromhex("1f40"))


if __name__ == "__main__":
    unittest.main()
