"""mac and ip: programming the receiver's identity."""

import unittest

import harness
from harness import (PORT_ERASE, PORT_SELECT, PORT_SET_IP, PORT_SET_MAC, PROMPT, LanTestCase,
                     Receiver, host_address, status_text, wait_until)


class MacTest(LanTestCase):
    def neighbour_of_pc(self, address):
        return self.lan.run("pc", "ip", "neighbour", "show", address).strip()

    def test_accepted_mac_flushes_the_arp_cache_and_shows_the_new_status(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--interval-ms", "200")
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.assertNotEqual(self.neighbour_of_pc("10.77.0.10"), "", "no ARP entry to flush")

        # Typed over three lines, with blanks around the separators.
        ktu.send("mac 00-0A-b5\n - 12 -34\n-0x56\n")
        ktu.expect("\n" + status_text(receiver, mac="00-0a-b5-12-34-56", application="") +
                   PROMPT)
        # Wine's arp.exe deletes nothing; that "arp -d" reaches the command
        # interpreter is shown in test_system_commands.
        if harness.TARGET != "windows":
            self.assertEqual(self.neighbour_of_pc("10.77.0.10"), "")
        self.assertEqual([d.payload for d in sim.datagrams("rx", PORT_SET_MAC)],
                         [bytes.fromhex("000ab5123456")])
        self.finish(ktu)

    def test_refused_and_malformed_macs(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--mac-locked")
        ktu.send("mac 00-0a-b5-12-34-56\n")
        ktu.expect("\nMAC address is write protected.\n" + PROMPT)

        # The same receiver, no longer locked, with its maker's prefix.
        sim.stop()
        sim = self.lan.start_sim(receiver, "--mac-prefix", "00-0a-b5", "--interval-ms", "200")
        ktu.send("mac 00-1b-c5-00-00-2a\n")
        ktu.expect("\nThis not a valid Talvo MAC address.\n" + PROMPT)

        # Nothing is sent for an address in the wrong notation; its rest is
        # read as the next command word.
        ktu.send("mac 00:1b:c5:00:00:2a\n")
        ktu.expect("\nInvalid MAC address.\n" + PROMPT + "Invalid command.\n" + PROMPT)
        self.assertEqual(len(sim.datagrams("rx", PORT_SET_MAC)), 1)

        # Neither refusal changed the receiver's MAC.
        ktu.send("status\n")
        ktu.expect(status_text(receiver) + PROMPT)
        self.finish(ktu)


class IpTest(LanTestCase):
    def test_receiver_moves_and_later_requests_follow_it(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--interval-ms", "200")
        ktu.send("ip 10.77\n.0 .\n50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), ["10.77.0.50"])

        [request] = sim.datagrams("rx", PORT_SET_IP)
        self.assertEqual((request.destination, request.payload),
                         ("255.255.255.255", bytes([10, 77, 0, 50])))
        [reply] = sim.datagrams("tx", PORT_SET_IP)
        self.assertEqual(reply.source, "10.77.0.50")

        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        [erase] = sim.datagrams("rx", PORT_ERASE)
        self.assertEqual(erase.destination, "10.77.0.50")
        self.finish(ktu)


class IpAnswerTest(LanTestCase):
    """The first answer from the set-IP port counts, whoever sends it."""

    foreign = True

    def test_receiver_that_answers_from_its_old_address_then_moves(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--move-after-answer", "--interval-ms", "200")
        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        [answer] = sim.datagrams("tx", PORT_SET_IP)
        self.assertEqual(answer.source, "10.77.0.10")
        self.assertEqual(self.lan.ipv4_addresses("rx1"), ["10.77.0.50"])
        self.finish(ktu)

    def test_receiver_that_refuses_answers_from_its_old_address(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--keep-address", "--interval-ms", "200")
        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver) + PROMPT)
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.assertEqual([d.destination for d in sim.datagrams("rx", PORT_ERASE)], ["10.77.0.10"])
        self.finish(ktu)

    def test_answer_from_another_host_makes_it_the_receiver(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--silent", str(PORT_SET_IP), "--interval-ms", "200")
        # Not the selected receiver: only one that obeys every set-IP answers.
        other = self.lan.start_sim(Receiver("10.77.0.99", mac="00-0a-b5-00-00-99"),
                                   "--keep-address", "--ignore-selection", "--no-status",
                                   host="foreign")
        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver) + PROMPT)
        [answer] = other.datagrams("tx", PORT_SET_IP)
        self.assertEqual((answer.source, answer.destination), ("10.77.0.99", "10.77.0.1"))

        # Later requests go to the host that answered.
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.assertEqual([d.destination for d in other.datagrams("rx", PORT_ERASE)],
                         ["10.77.0.99"])
        self.assertEqual(sim.datagrams("rx", PORT_ERASE), [])
        self.finish(ktu)


class IpOnASharedSegmentTest(LanTestCase):
    """Set-IP is a broadcast that names no receiver: of two on the segment,
    only the one that ktu selected moves."""

    receivers = 2

    def test_only_the_selected_receiver_moves(self):
        # Silent, so that ktu hears and selects the other one.
        unselected = Receiver(host_address("rx2"), mac="00-0a-b5-00-00-02")
        bystander = self.lan.start_sim(unselected, "--no-status", host="rx2")
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--interval-ms", "200")
        bystander.wait_for_datagrams("rx", PORT_SELECT, 1)

        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), ["10.77.0.50"])
        [ignored] = wait_until(lambda: bystander.notes("ignored"), 5,
                               "the other receiver to pass over the set-IP")
        self.assertEqual(ignored.fields, {"port": str(PORT_SET_IP), "reason": "not-selected",
                                          "requested": "10.77.0.50",
                                          "last-selection": receiver.mac})
        self.assertEqual(bystander.datagrams("tx"), [])
        self.assertEqual(self.lan.ipv4_addresses("rx2"), [unselected.ip])
        self.finish(ktu)


if __name__ == "__main__":
    unittest.main()
