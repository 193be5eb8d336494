"""erase, eraseconfig and run against each reply, and replies that arrive
in unusual company."""

import unittest

from harness import (DECOY_PORT, LONG, PORT_ERASE, PORT_ERASE_CONFIG, PORT_RUN, PROMPT,
                     TIMEOUT_10060, LanTestCase, Receiver, status_text)

REQUEST_CODES = {"erase": (PORT_ERASE, b"\x19\x57"),
                 "eraseconfig": (PORT_ERASE_CONFIG, b"\x19\x5c"),
                 "run": (PORT_RUN, b"\x19\x58")}


class ControlTest(LanTestCase):
    def test_each_reply_gives_its_message(self):
        rows = [
            ("erase", 8008, "Application Code Erased.\n"),
            ("erase", 8015, "Erase command verification error.\n"),
            ("erase", 7999, "Erase command verification error.\n"),
            ("eraseconfig", 8015, "Configuration erased.\n"),
            ("eraseconfig", 8008, "Configuration erase failed.\n"),
            ("run", 8009, "This Q41 has no application code installed.\n"),
            ("run", 8000, "Application running ...\n"),
            ("run", 7999, "Application running ...\n"),
        ]
        scripts = {}
        for command, code, _ in rows:
            scripts.setdefault(REQUEST_CODES[command][0], []).append(str(code))
        options = []
        for port, codes in scripts.items():
            options += ["--replies", f"{port}={','.join(codes)}"]
        ktu, sim = self.start(None, *options)
        for command, code, message in rows:
            with self.subTest(command=command, code=code):
                port, request = REQUEST_CODES[command]
                before = len(sim.datagrams("rx", port))
                ktu.send(command + "\n")
                ktu.expect(message + PROMPT)
                self.assertEqual([d.payload for d in sim.datagrams("rx", port)[before:]],
                                 [request])
        self.finish(ktu)

    def test_receiver_state_follows_the_commands(self):
        ktu, _ = self.start()
        ktu.send("run\neraseconfig\nerase\nrun\n")
        ktu.expect("Application running ...\n" + PROMPT + "Configuration erased.\n" + PROMPT +
                   "Application Code Erased.\n" + PROMPT +
                   "This Q41 has no application code installed.\n" + PROMPT)
        self.finish(ktu)


class StrayDatagramTest(LanTestCase):
    """Each case runs on a LAN of its own: what is left queued at the tool
    after one case would change the next."""

    def setUp(self):
        pass  # no shared LAN

    def run_case(self, receiver, options, commands, output, timeout=5.0):
        self.lan = self.make_lan()
        # One report only, so that nothing else reaches the tool.
        ktu, sim = self.start(receiver, "--status-count", "1", *options)
        ktu.send(commands)
        ktu.expect(output, timeout)
        self.finish(ktu)
        return sim

    def test_replies_among_other_datagrams(self):
        installed = Receiver("10.77.0.10")
        cases = [
            # 99 datagrams from another port, then the reply: the 100th receive.
            (installed, ["--burst", "99"], "erase\n", "Application Code Erased.\n" + PROMPT),
            (installed, ["--burst", "100"], "erase\n", "Message reply not received!\n" + PROMPT),
            # The oversized datagram ends the wait. (The reply behind it is
            # dropped before the next request: test_faults shows that.)
            (installed, ["--oversized"], "erase\n", "Receive Socket Error = 10040\n" + PROMPT),
            # A reply shorter than two bytes is no refusal.
            (Receiver("10.77.0.10", application=""), ["--empty-reply", str(PORT_RUN)], "run\n",
             "Application running ...\n" + PROMPT),
            # The second copy waits at the tool; status, which sends nothing,
            # shows the oldest datagram it has, whatever it is (0x1f48: a
            # control byte, then "H").
            (installed, ["--duplicate-replies"], "erase\nstatus\n",
             "Application Code Erased.\n" + PROMPT + status_text(
                 Receiver("0.0.0.0", mac="00-00-00-00-00-00", bootloader="?H",
                          application="")) + PROMPT),
        ]
        for receiver, options, commands, output in cases:
            with self.subTest(options=options):
                self.run_case(receiver, options, commands, output)

    def assert_reply_not_taken(self, options, reply_port):
        ktu, sim = self.start(None, "--status-count", "1", *options)
        ktu.send("erase\n")
        ktu.expect(TIMEOUT_10060 + PROMPT, timeout=LONG)
        self.finish(ktu)
        self.assertEqual(len(sim.datagrams("tx", reply_port)), 1, "the receiver answered")

    def test_reply_from_another_port_is_not_taken(self):
        self.lan = self.make_lan()
        self.assert_reply_not_taken(["--reply-from-port", str(DECOY_PORT)], DECOY_PORT)

    def test_reply_from_another_address_is_not_taken(self):
        self.lan = self.make_lan()
        self.lan.run("rx1", "ip", "address", "add", "10.77.0.77/24", "dev", "eth0")
        self.assert_reply_not_taken(["--reply-from-address", "10.77.0.77"], PORT_ERASE)

if __name__ == "__main__":
    unittest.main()
