"""ipconfig, arp and the ARP cache deletion after mac: the fixed command
lines that the tool hands to the operating system's command interpreter,
which writes straight to the tool's console."""

import os
import shutil
import unittest

import harness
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
        # The system command writes to the tool's standard error as the tool
        # does. `ip` may complain there of namespaces that other jobs on
        # the machine make and delete meanwhile: on Linux the real one runs
        # with its standard error apart, so that what stays is the tool's.
        environment, command_errors = self.real_commands_errors_apart()
        receiver = Receiver("10.77.0.10")
        ktu = self.lan.start_ktu(environment=environment)
        sim = self.lan.start_sim(receiver)
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        ktu.send("ipconfig\n")
        self.assertIn("10.77.0.1", ktu.read_until(PROMPT, timeout=30),
                      f"the command's standard error: {command_errors()!r}")
        self.finish(ktu)

    def real_commands_errors_apart(self):
        """The environment that runs the real `ip` with its standard error in
        a file of its own, and a function that reads that file."""
        if harness.TARGET == "windows":
            return None, lambda: ""
        real = shutil.which("ip")
        self.assertIsNotNone(real, "no ip on the PATH")
        folder = self.lan.workdir / "errors-apart"
        folder.mkdir()
        errors = folder / "ip-stderr.txt"
        errors.touch()
        wrapper = folder / "ip"
        wrapper.write_text(f'#!/bin/sh\nexec "{real}" "$@" 2>>"{errors}"\n')
        wrapper.chmod(0o755)
        return ({"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}"},
                errors.read_text)


if __name__ == "__main__":
    unittest.main()
