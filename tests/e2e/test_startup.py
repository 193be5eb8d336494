"""Start-up, discovery, the status command and how the tool ends."""

import os
import stat
import subprocess
import time
import unittest

import harness
from harness import (BANNER, LONG, PORT_ERASE, PORT_RUN, PORT_SELECT, PORT_STATUS, PROMPT,
                     TIMEOUT_10060, TOOL_PORT, LanTestCase, Receiver, normalise_output,
                     status_text)

NO_Q41 = TIMEOUT_10060 + "No Q41s were detected on this LAN.\n"


class StartupTest(LanTestCase):
    def test_banner_status_one_selection_message_then_prompt(self):
        receiver = Receiver("10.77.0.10", mac="00-0a-b5-01-02-ff", bootloader="BL 2.0",
                            application="APP 9.8", download_status=65535)
        ktu, sim = self.start(receiver)
        self.finish(ktu)

        sim.catch_up(receiver.ip)
        received = [d for d in sim.datagrams("rx") if d.source_port == TOOL_PORT]
        self.assertEqual(len(received), 1, received)
        selection = received[0]
        self.assertEqual((selection.source, selection.source_port), ("10.77.0.1", TOOL_PORT))
        self.assertEqual((selection.destination, selection.destination_port),
                         ("255.255.255.255", PORT_SELECT))
        self.assertEqual(selection.payload, receiver.mac_bytes())

    def test_without_receiver_the_wait_repeats_until_one_reports(self):
        ktu = self.lan.start_ktu()
        ktu.expect(BANNER + NO_Q41 + NO_Q41, timeout=2 * LONG)
        receiver = Receiver("10.77.0.10")
        self.lan.start_sim(receiver)
        ktu.expect(status_text(receiver) + PROMPT, timeout=LONG)
        self.finish(ktu)

    def test_status_shows_the_oldest_queued_report_then_times_out(self):
        receiver = Receiver("10.77.0.10")
        # Three reports carrying 0, 1 and 2 as their download status; the
        # tool takes the first at start-up and the other two wait for it.
        ktu, sim = self.start(receiver, "--status-count", "3", "--interval-ms", "150",
                              "--status-sequence")
        sim.wait_for_datagrams("tx", PORT_STATUS, 3)
        ktu.send("status\n")
        ktu.expect(status_text(receiver, download_status=1) + PROMPT)
        ktu.send("STATUS\n")
        ktu.expect(status_text(receiver, download_status=2) + PROMPT)
        ktu.send("status\n")
        ktu.expect("Q41 status not received.\n" + PROMPT, timeout=LONG)
        self.finish(ktu)


    def test_control_bytes_of_a_report_do_not_reach_the_terminal(self):
        # ESC [2J would clear the screen and BEL ring; bytes from 0x80 up
        # stay as they are.
        receiver = Receiver("10.77.0.10", bootloader="\x1b[2J\x07BL", application="\u00e9 \x7f")
        ktu = self.lan.start_ktu()
        self.lan.start_sim(receiver)
        shown = Receiver("10.77.0.10", bootloader="?[2J?BL", application="\u00e9 ?")
        ktu.expect(BANNER + status_text(shown) + PROMPT)
        self.finish(ktu)


class OptionsTest(LanTestCase):
    def test_version_and_help_print_a_line_and_send_nothing(self):
        receiver = Receiver("10.77.0.10")
        sim = self.lan.start_sim(receiver, "--interval-ms", "100")
        # Windows has no man: there the installed HTML pages, beside ktu.exe.
        manual = r"[A-Z]:\\.*\\doc\\ktu\.html" if harness.TARGET == "windows" else r"ktu\(1\)"
        usage = rf"(?s)\AUsage: ktu\n.*{manual}.*ktu-fleet.*README.*\n\Z"
        cases = {"--version": r"\Aktu 2\.1\n\Z", "-V": r"\Aktu 2\.1\n\Z", "--help": usage,
                 "-h": usage}
        for word, shown in cases.items():
            with self.subTest(word=word):
                command = self.lan.ktu_command(arguments=(word,))
                done = subprocess.run(self.lan.in_host("pc", *command), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, b""), done)
                self.assertRegex(normalise_output(done.stdout).decode(), shown)
        sim.wait_for_datagrams("tx", PORT_STATUS, 3)
        self.assertEqual([d for d in sim.datagrams("rx") if d.source_port == TOOL_PORT], [])

    def test_any_other_arguments_start_a_session_as_without(self):
        receiver = Receiver("10.77.0.10")
        self.lan.start_sim(receiver)
        ktu = self.lan.start_ktu(arguments=("--version", "-h"))
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        self.finish(ktu)


class TwoReceiversTest(LanTestCase):
    receivers = 2

    def test_first_receiver_heard_is_selected_and_the_other_ignored(self):
        lan = self.lan
        first = Receiver("10.77.0.11", mac="00-0a-b5-00-00-02", bootloader="BL second")
        other = Receiver("10.77.0.10", mac="00-0a-b5-00-00-01")
        ktu = lan.start_ktu()
        heard = lan.start_sim(first, "--interval-ms", "200", host="rx2")
        ktu.expect(BANNER + status_text(first) + PROMPT)
        heard.wait_for_datagrams("rx", PORT_SELECT, 1)
        ignored = lan.start_sim(other, "--interval-ms", "200", host="rx1")
        ignored.wait_for_datagrams("tx", PORT_STATUS, 2)

        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(len(heard.datagrams("rx", PORT_ERASE)), 1)
        self.assertEqual(ignored.datagrams("rx", PORT_ERASE), [])
        self.assertEqual([d.payload for d in heard.datagrams("rx", PORT_SELECT)],
                         [first.mac_bytes()])


class EndingTest(LanTestCase):
    def test_several_commands_on_one_line_then_exit(self):
        ktu, sim = self.start()
        ktu.send("erase run status\n")
        ktu.expect("Application Code Erased.\n" + PROMPT +
                   "This Q41 has no application code installed.\n" + PROMPT)
        ktu.expect(status_text(Receiver("10.77.0.10", application="")) + PROMPT)
        self.finish(ktu)
        self.assertEqual([d.destination_port for d in sim.datagrams("rx")],
                         [PORT_SELECT, PORT_ERASE, PORT_RUN])

    def test_end_of_input_ends_like_exit(self):
        ktu, _ = self.start()
        ktu.close_input()
        self.assertEqual(ktu.wait_exit(), 0)

    # Texts full of command words: had the tool's socket taken the place of
    # its standard input, each report would be read as commands.
    WORDY = Receiver("10.77.0.10", bootloader="BL erase", application="erase run eraseconfig")

    def start_without(self, closed):
        """The tool with the standard streams `closed` (shell redirections)."""
        return self.lan.start_ktu(runner=["sh", "-c", f'exec "$@" {closed}', "sh"])

    def assert_ends_alone(self, ending):
        """Starts the receiver; `ending(seconds)` waits for the tool's end and
        returns its status, which must be 0 within 3 s, with nothing sent
        but the selection message."""
        started = time.monotonic()
        sim = self.lan.start_sim(self.WORDY, "--interval-ms", "100")
        self.assertEqual(ending(3), 0)
        self.assertLess(time.monotonic() - started, 3)
        sim.catch_up(self.WORDY.ip)
        sent = [(d.destination, d.destination_port, d.payload) for d in sim.datagrams("rx")
                if d.source_port == TOOL_PORT]
        self.assertEqual(sent, [("255.255.255.255", PORT_SELECT, self.WORDY.mac_bytes())])
        self.assertEqual([n.event for n in sim.notes()
                          if n.event in ("application-erased", "configuration-erased",
                                         "application-started")], [])

    def test_closed_standard_input_reads_as_its_end(self):
        # As a service manager or a script may start it.
        ktu = self.start_without("<&-")

        def ending(timeout):
            ktu.expect(BANNER + status_text(self.WORDY) + PROMPT, timeout)
            return ktu.wait_exit(timeout)
        self.assert_ends_alone(ending)

    def test_each_closed_standard_stream_is_the_null_device(self):
        ktu = self.start_without("<&- >&- 2>&-")
        # The tool holds its socket by now, under a number of its own.
        # Told by the device, not by a path: in a chroot the path reads from
        # the machine's own root.
        null = os.stat("/dev/null").st_rdev
        opened = [os.stat(f"/proc/{ktu.process.pid}/fd/{fd}") for fd in (0, 1, 2)]
        self.assertEqual([(stat.S_ISCHR(o.st_mode), o.st_rdev) for o in opened], [(True, null)] * 3)

        def ending(timeout):
            code = ktu.process.wait(timeout)
            self.lan.forget(ktu.process)
            return code
        self.assert_ends_alone(ending)

if __name__ == "__main__":
    unittest.main()
