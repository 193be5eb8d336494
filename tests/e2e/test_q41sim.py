"""The simulated receiver's promises that only its process shows: how it
exits on a bad command line, and that a malformed request off the wire gets
no datagram back and moves no address. The option parser and the request
handler themselves are tested as functions in tests/unit/q41sim."""

import struct
import subprocess
import unittest

import harness
from harness import (PORT_LOAD_BLOCK, PORT_RUN, PORT_SELECT, PORT_SET_IP, PORT_SET_MAC, TOOL_PORT,
                     LanTestCase, Receiver)
from peers import send_datagrams


class Q41simTest(LanTestCase):
    def run_sim(self, *args):
        # Inside the receiver's namespace: an option taken by mistake would
        # start a receiver, and that must not broadcast on the machine's own
        # network.
        return subprocess.run(self.lan.in_host("rx1", harness.Q41SIM, *args), capture_output=True,
                              text=True, timeout=5)

    def test_options_are_parsed_strictly(self):
        # One unknown option and one malformed value: the exit status and
        # the streams are the process's; the reasons are unit-tested.
        bad = [["--bogus"], ["--ip", "10.77.0.256"]]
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
        # An empty datagram, and a set-IP the receiver must not follow; the
        # other malformed requests are unit-tested.
        malformed = [(PORT_SET_MAC, b""), (PORT_SET_IP, bytes.fromhex("ffffffff"))]
        send_datagrams(self.lan, "pc", receiver.ip, malformed, from_port=TOOL_PORT)
        # Each request is logged, handled and answered within one turn, so
        # an answer would be in the log by the time its request's note is.
        harness.wait_until(lambda: len(sim.notes("malformed")) == len(malformed), 5,
                           "a note for every malformed request")
        self.assertEqual(sim.datagrams("tx"), [])
        self.assertEqual(self.lan.ipv4_addresses("rx1"), [receiver.ip])

        # Still the same receiver: its application is there to be run.
        send_datagrams(self.lan, "pc", receiver.ip, [(PORT_RUN, bytes.fromhex("1958"))],
                       from_port=TOOL_PORT)
        [reply] = sim.wait_for_datagrams("tx", PORT_RUN, 1)
        self.assertEqual(reply.payload, bytes.fromhex("1f40"))

    def test_load_needs_selection_answers_blocks_only_when_selected(self):
        receiver = Receiver("10.77.0.10")
        sim = self.lan.start_sim(receiver, "--no-status", "--load-needs-selection")
        # A whole image in one block: session 7, sequence 0, two words.
        image = struct.pack("!HHH", 7, 0, 2) + bytes.fromhex("0badcafe")
        send_datagrams(self.lan, "pc", receiver.ip, [(PORT_LOAD_BLOCK, image)], from_port=TOOL_PORT)
        harness.wait_until(lambda: sim.notes("ignored"), 5, "a note of the block ignored")
        [ignored] = sim.notes("ignored")
        self.assertEqual(ignored.fields["reason"], "not-selected")
        self.assertEqual(sim.datagrams("tx"), [])

        # Each port has a socket of its own: the selection is seen before
        # the block is sent again.
        send_datagrams(self.lan, "pc", receiver.ip,
                       [(PORT_SELECT, bytes.fromhex(receiver.mac.replace("-", "")))],
                       from_port=TOOL_PORT)
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        send_datagrams(self.lan, "pc", receiver.ip, [(PORT_LOAD_BLOCK, image)], from_port=TOOL_PORT)
        [reply] = sim.wait_for_datagrams("tx", PORT_LOAD_BLOCK, 1)
        self.assertEqual(reply.payload, bytes.fromhex("1f41" "0007" "0000" "0002" "0000" "0000"))


if __name__ == "__main__":
    unittest.main()
