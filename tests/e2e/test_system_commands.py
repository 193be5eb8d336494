"""ipconfig, arp and the ARP cache deletion after mac: the fixed command
lines that the tool hands to the operating system's command interpreter,
which writes straight to the tool's console."""

import unittest

from harness import (BANNER, PORT_SELECT, PORT_SET_MAC, PROMPT, LanTestCase, Receiver, status_text,
                     system_command_line)


class SystemCommandTest(LanTestCase):
    def start_recorded(self, receiver=None, *options):
        receiver = receiver or Receiver("10.77.0.10")
        environment, recorded = self.lan.command_recorder()
        ktu = self.lan.start_ktu(environment=environment)
        sim = self.lan.start_sim(receiver, *options)
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        return ktu, sim, recorded

    def test_only_the_fixed_lines_reach_the_interpreter(self):
        ktu, _, recorded = self.start_recorded()
        # Words after ipconfig and arp are commands of their own, whatever
        # the interpreter would make of them.
        ktu.send("ipconfig /all\narp -d & echo typed\nARP\n")
        ipconfig, arp = system_command_line("ipconfig"), system_command_line("arp")
        invalid = "Invalid command.\n" + PROMPT
        ktu.expect(f"stub: {ipconfig}\n" + PROMPT + invalid + f"stub: {arp}\n" + PROMPT +
                   invalid * 4 + f"stub: {arp}\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(recorded(), [ipconfig, arp, arp])

    def test_accepted_mac_deletes_the_arp_cache_before_the_status(self):
        receiver = Receiver("10.77.0.10")
        ktu, sim, recorded = self.start_recorded(receiver, "--interval-ms", "200",
                                                 "--mac-prefix", "00-0a-b5")
        ktu.send("mac 00-0a-b5-12-34-56\n")
        deletion = system_command_line("arp -d")
        ktu.expect(f"\nstub: {deletion}\n" +
                   status_text(receiver, mac="00-0a-b5-12-34-56") + PROMPT)
        # Refused: no deletion.
        ktu.send("mac 00-1b-c5-00-00-2a\n")
        ktu.expect("\nThis not a valid Talvo MAC address.\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(recorded(), [deletion])
        self.assertEqual(len(sim.datagrams("rx", PORT_SET_MAC)), 2)

    def test_the_real_ipconfig_shows_the_pc_address(self):
        ktu, _ = self.start()
        ktu.send("ipconfig\n")
        self.assertIn("10.77.0.1", ktu.read_until(PROMPT, timeout=30))
        self.finish(ktu)


if __name__ == "__main__":
    unittest.main()
