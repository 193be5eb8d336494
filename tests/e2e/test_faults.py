"""Faults on the wire and at the console: a receiver that stops answering or
has no address yet, a flood from another host, an oversized datagram in an
upload, replies that come twice or late, the tool's port already taken,
input that ends inside a command or is garbage, and image files that are no
plain readable file."""

import os
import random
import select
import shutil
import signal
import stat
import subprocess
import time
import unittest

import harness
from harness import (BANNER, COMPLETE, DECOY_PORT, LOADING, LONG, PORT_ERASE,
                     PORT_ERASE_CONFIG, PORT_LOAD_BLOCK, PORT_RUN, PORT_SELECT, PORT_SET_IP,
                     PORT_SET_MAC, PROMPT, Q41_TIMEOUT, TIMEOUT_10060, TOOL_PORT, LanTestCase,
                     Receiver, host_address, image, status_text, wait_until)
from peers import Flooder, PortHolder, send_datagrams

# Notes of a receiver that met something it should not have.
TROUBLE = {"malformed", "sequence-gap", "session-changed", "image-file-error", "reply-failed",
           "send-failed", "dropped", "receive-failed", "block-refused"}

COMMAND_WORDS = {"mac", "ip", "help", "load", "erase", "eraseconfig", "run", "status",
                 "ipconfig", "arp", "exit"}


def assert_log_clean(test, sim):
    test.assertEqual([n for n in sim.notes() if n.event in TROUBLE], [])


def payloads(sim, port):
    return [d.payload for d in sim.datagrams("rx", port)]


def reply_codes(sim, port):
    return [int.from_bytes(d.payload[:2], "big") for d in sim.datagrams("tx", port)]


class QuietReceiverTest(LanTestCase):
    """Silent at the requests whose time-out no other module shows; load, ip
    and erase time out in test_load, test_identity and test_control."""

    def test_each_silent_request_times_out_once(self):
        rows = [
            ("mac 00-0a-b5-12-34-56\n", PORT_SET_MAC, bytes.fromhex("000ab5123456"),
             "\n" + TIMEOUT_10060),
            ("eraseconfig\n", PORT_ERASE_CONFIG, b"\x19\x5c", TIMEOUT_10060),
            ("run\n", PORT_RUN, b"\x19\x58", TIMEOUT_10060),
        ]
        options = ["--status-count", "1"]  # nothing else may reach the tool
        for _, port, _, _ in rows:
            options += ["--silent", str(port)]
        ktu, sim = self.start(None, *options)
        for command, port, request, output in rows:
            with self.subTest(command=command.strip()):
                ktu.send(command)
                ktu.expect(output + PROMPT, timeout=LONG)
                self.assertEqual(payloads(sim, port), [request], "sent once, intact")
                self.assertEqual(sim.datagrams("tx", port), [])
        # The link is as good as before.
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(len(sim.notes("ignored")), len(rows))
        assert_log_clean(self, sim)


class GoneReceiverTest(LanTestCase):
    def test_request_to_a_port_where_nothing_listens_waits_out_the_time_out(self):
        receiver = Receiver("10.77.0.10")
        # Wine's trace of Windows Sockets shows the switch on the tool's socket.
        tracing = {"WINEDEBUG": "trace+winsock"} if harness.TARGET == "windows" else {}
        ktu = self.lan.start_ktu(environment=tracing)
        sim = self.lan.start_sim(receiver, "--status-count", "1")
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        sim.stop()
        # Each request now draws an ICMP port-unreachable from the receiver's
        # host; Windows, unless told otherwise, would fail the receive after
        # it at once with 10054.
        for command in ("erase\n", "run\n"):
            with self.subTest(command=command.strip()):
                ktu.send(command)
                ktu.expect(TIMEOUT_10060 + PROMPT, timeout=LONG)
        ktu.send("exit\n")
        self.assertEqual(ktu.wait_exit(quiet=not tracing), 0)
        if tracing:
            trace = ktu.errors().decode(errors="replace")
            self.assertRegex(trace, r"WSAIoctl socket 0x[0-9a-f]+, SIO_UDP_CONNRESET")


class UnconfiguredReceiverTest(LanTestCase):
    """A receiver that has no address yet reports from 0.0.0.0, and only a
    broadcast can reach it: a request to 0.0.0.0 would go to the PC itself."""

    def test_no_request_goes_to_0_0_0_0_and_ip_gives_it_an_address(self):
        self.lan.unconfigure("rx1")
        own = self.lan.start_recorder("pc", device="lo")
        # What the PC sends to itself shows in the record, so that an empty
        # one means nothing went there.
        send_datagrams(self.lan, "pc", host_address("pc"), [(DECOY_PORT, b"probe")])
        wait_until(lambda: [d.payload for d in own.datagrams()] == [b"probe"], 5,
                   "the probe on the PC's loopback interface")

        receiver = Receiver("0.0.0.0")
        # Frequent reports, each a datagram that is not the reply: a wait
        # ends after 100 of them.
        ktu, sim = self.start(receiver, "--interval-ms", "50")
        ktu.send("erase\n")
        ktu.expect("Message reply not received!\n" + PROMPT, timeout=LONG)
        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)

        self.assertEqual([d.payload for d in own.datagrams()], [b"probe"])
        [erase] = sim.datagrams("rx", PORT_ERASE)
        self.assertEqual((erase.source, erase.destination), ("10.77.0.1", "10.77.0.50"))
        assert_log_clean(self, sim)


class ForeignFloodTest(LanTestCase):
    foreign = True

    def test_flood_from_another_host_during_an_upload_wait(self):
        image_file = self.lan.workdir / "collected.img"
        # Every reply a second late, so that the flood comes while the tool waits.
        ktu, sim = self.start(None, "--status-count", "1", "--delay-ms", "1000",
                              "--image-file", str(image_file))
        # From the foreign host, datagrams from the upload port to the tool,
        # each carrying the code of a failed download, so that one taken for
        # the reply would show.
        flooder = Flooder(self.lan, "foreign", PORT_LOAD_BLOCK, host_address("pc"), TOOL_PORT,
                          bytes.fromhex("1f43"))
        rows = [
            # 99 dropped, the reply is the 100th receive.
            (99, LOADING + COMPLETE),
            (100, LOADING + "Message reply not received!\n" + Q41_TIMEOUT),
        ]
        for count, output in rows:
            with self.subTest(flood=count):
                data = image(1000, seed=count)
                self.write_file("one.bin", data)
                before = len(sim.datagrams("rx", PORT_LOAD_BLOCK))
                ktu.send("load one.bin\n")
                sim.wait_for_datagrams("rx", PORT_LOAD_BLOCK, before + 1)
                flooder.send(count)
                ktu.expect(output + PROMPT, timeout=LONG)
                self.assertEqual(image_file.read_bytes(), data)
        # The late reply to the flooded block waits at the tool; erase skips it.
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT, timeout=LONG)
        self.finish(ktu)
        flooder.close()
        self.assertEqual(len(sim.datagrams("rx", PORT_LOAD_BLOCK)), 2, "each block sent once")
        assert_log_clean(self, sim)


class StaleReplyTest(LanTestCase):
    """Whatever waits at the tool when it sends a request came before it, and
    is never taken as its reply."""

    def test_oversized_datagram_in_an_upload_and_the_reply_behind_it(self):
        image_file = self.lan.workdir / "collected.img"
        ktu, sim = self.start(None, "--status-count", "1", "--oversized-at-block", "2",
                              "--image-file", str(image_file))
        self.write_file("two.bin", image(1025, seed=1))
        full = image(2048, seed=2)
        self.write_file("full.bin", full)

        ktu.send("load two.bin\n")
        ktu.expect(LOADING + "." + "Receive Socket Error = 10040\n" + Q41_TIMEOUT + PROMPT)
        # The receiver's 8001 for the last block of two.bin came behind the
        # oversized datagram; it is dropped before the next upload begins.
        sim.wait_for_datagrams("tx", PORT_LOAD_BLOCK, 3)
        ktu.send("load full.bin\n")
        ktu.expect(LOADING + ".." + PROMPT)
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)

        self.assertEqual([len(p) for p in payloads(sim, PORT_LOAD_BLOCK)],
                         [1030, 7, 1030, 1030])
        self.assertEqual([len(d.payload) for d in sim.datagrams("tx", PORT_LOAD_BLOCK)],
                         [12, 1600, 12, 12, 12])
        self.assertEqual(image_file.read_bytes(), full)
        assert_log_clean(self, sim)

    def test_second_copy_of_a_reply_answers_nothing(self):
        ktu, sim = self.start(None, "--status-count", "1", "--duplicate-replies",
                              "--replies", f"{PORT_ERASE}=7999")
        ktu.send("erase\n")
        ktu.expect("Erase command verification error.\n" + PROMPT)
        sim.wait_for_datagrams("tx", PORT_ERASE, 2)
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        # A copy of 8008 waits now; run drops it and takes its own reply.
        sim.wait_for_datagrams("tx", PORT_ERASE, 4)
        ktu.send("run\n")
        ktu.expect("This Q41 has no application code installed.\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(payloads(sim, PORT_ERASE), [b"\x19\x57"] * 2)
        self.assertEqual(reply_codes(sim, PORT_ERASE), [7999, 7999, 8008, 8008])
        self.assertEqual(payloads(sim, PORT_RUN), [b"\x19\x58"])
        assert_log_clean(self, sim)

    def test_uploads_with_every_reply_sent_twice(self):
        # A network that duplicates a frame delivers both copies together,
        # before the tool can run. The receiver runs on the tool's processor
        # at a real-time priority: the tool, woken by the first copy, cannot
        # run until the receiver has sent the second and waits again. On a
        # processor of its own the receiver raced the tool, and a busy
        # machine could let the tool drain its queue between the copies.
        image_file = self.lan.workdir / "collected.img"
        receiver = Receiver(harness.host_address("rx1"))
        ktu = self.lan.start_ktu(runner=["taskset", "-c", "0"])
        sim = self.lan.start_sim(receiver, "--status-count", "1", "--duplicate-replies",
                                 "--image-file", str(image_file),
                                 runner=["taskset", "-c", "0", "chrt", "--fifo", "10"])
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        for n in range(5):
            with self.subTest(upload=n):
                data = image(3000, seed=10 + n)
                self.write_file(f"fw{n}.bin", data)
                ktu.send(f"load fw{n}.bin\n")
                ktu.expect(LOADING + ".." + COMPLETE + PROMPT)
                self.assertEqual(image_file.read_bytes(), data)
        self.finish(ktu)
        self.assertEqual(len(payloads(sim, PORT_LOAD_BLOCK)), 15, "each block sent once")
        assert_log_clean(self, sim)

    def test_reply_that_comes_after_the_tool_gave_up(self):
        image_file = self.lan.workdir / "collected.img"
        ktu, sim = self.start(None, "--status-count", "1", "--late-at-block", "3=11000",
                              "--image-file", str(image_file))
        data = image(4097, seed=4)
        self.write_file("fw.bin", data)
        ktu.send("load fw.bin\n")
        ktu.expect(LOADING + ".." + TIMEOUT_10060 + Q41_TIMEOUT + PROMPT, timeout=LONG)
        # Its reply, 8000 for block 3, reaches the tool before the next load.
        sim.wait_for_datagrams("tx", PORT_LOAD_BLOCK, 3, timeout=5)
        ktu.send("load fw.bin\n")
        ktu.expect(LOADING + "...." + COMPLETE + PROMPT)
        self.finish(ktu)
        self.assertEqual(image_file.read_bytes(), data)
        assert_log_clean(self, sim)


class StopContinueTest(LanTestCase):
    def test_stop_and_continue_during_an_upload_only_pause_it(self):
        image_file = self.lan.workdir / "collected.img"
        ktu, sim = self.start(None, "--status-count", "1", "--delay-ms", "1000",
                              "--image-file", str(image_file))
        data = image(3000, seed=3)
        self.write_file("fw.bin", data)
        # `ip netns exec` puts the tool itself in place of its process (and
        # Wine names that after the Windows program, ktu.exe).
        with open(f"/proc/{ktu.process.pid}/comm") as name:
            self.assertEqual(name.read().strip(), os.path.basename(harness.KTU))
        ktu.send("load fw.bin\n")
        sim.wait_for_datagrams("rx", PORT_LOAD_BLOCK, 1)
        # As Ctrl-Z and fg would, while the tool waits for the first reply.
        os.kill(ktu.process.pid, signal.SIGSTOP)
        time.sleep(0.3)
        os.kill(ktu.process.pid, signal.SIGCONT)
        ktu.expect(LOADING + ".." + COMPLETE + PROMPT, timeout=LONG)
        self.finish(ktu)
        self.assertEqual(image_file.read_bytes(), data)
        self.assertEqual(len(sim.datagrams("rx", PORT_LOAD_BLOCK)), 3, "each block sent once")
        assert_log_clean(self, sim)


def read_until(stream, done, limit, timeout):
    """Reads `stream` until `done(output)`, at most `limit` bytes."""
    output = bytearray()
    deadline = time.monotonic() + timeout
    while not done(output):
        left = deadline - time.monotonic()
        if left <= 0 or len(output) > limit:
            raise AssertionError(f"no end after {len(output)} bytes: ...{bytes(output[-200:])!r}")
        ready, _, _ = select.select([stream], [], [], left)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"output ended: ...{bytes(output[-200:])!r}")
            output += chunk
    return bytes(output)


class PortTakenTest(LanTestCase):
    def test_tool_retries_ten_times_a_second_until_the_port_is_free(self):
        receiver = Receiver("10.77.0.10")
        sim = self.lan.start_sim(receiver, "--interval-ms", "100")
        holder = PortHolder(self.lan, "pc", TOOL_PORT)

        err_path = self.lan.workdir / "ktu.err"
        with open(err_path, "wb") as err:
            ktu = self.lan.spawn("pc", self.lan.ktu_command(), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=err, cwd=self.lan.workdir,
                                 bufsize=0)
        # Three seconds from the first failure (Wine takes seconds to start),
        # not read meanwhile: tries without a pause would fill the pipe, and
        # the tool would then wait on it.
        line = "Cannot Create Socket = 10048\n"
        first = read_until(ktu.stdout, lambda out: line.encode() in harness.normalise_output(out),
                           4 << 20, 30)
        time.sleep(3)
        self.assertEqual(holder.release(), 0)

        ending = (status_text(receiver) + PROMPT).encode()
        output = harness.normalise_output(first + read_until(
            ktu.stdout, lambda out: harness.normalise_output(first + out).endswith(ending),
            4 << 20, LONG))
        self.lan.check_containment(ktu.pid)
        self.assertTrue(output.startswith(BANNER.encode()), output[:200])
        failures = output[len(BANNER):-len(ending)].decode()
        self.assertEqual(failures, line * (len(failures) // len(line)), failures[:200])
        # Ten tries a second at most, and still trying: some thirty in the
        # three seconds.
        self.assertGreaterEqual(len(failures) // len(line), 10)
        self.assertLessEqual(len(failures) // len(line), 40)

        ktu.stdin.write(b"exit\n")
        ktu.stdin.close()
        self.assertEqual(ktu.wait(5), 0)
        self.assertEqual(ktu.stdout.read(), b"")
        self.lan.forget(ktu)
        self.assertEqual(err_path.read_bytes(), b"")

        sim.catch_up(receiver.ip)
        selections = [d.payload for d in sim.datagrams("rx", PORT_SELECT)
                      if d.source_port == TOOL_PORT]
        self.assertEqual(selections, [receiver.mac_bytes()])
        assert_log_clean(self, sim)


class ConsoleInputTest(LanTestCase):
    """Each case is a run of its own against the same receiver."""

    def setUp(self):
        super().setUp()
        self.receiver = Receiver("10.77.0.10")
        self.sim = self.lan.start_sim(self.receiver, "--interval-ms", "100")

    def start_ktu(self):
        selections = len(self.sim.datagrams("rx", PORT_SELECT))
        ktu = self.lan.start_ktu()
        ktu.expect(BANNER + status_text(self.receiver) + PROMPT)
        # Logged before anything typed next, whichever port comes first.
        self.sim.wait_for_datagrams("rx", PORT_SELECT, selections + 1)
        return ktu

    def run_ktu(self, text, output):
        ktu = self.start_ktu()
        ktu.send(text)
        ktu.close_input()
        ktu.expect(output)
        self.assertEqual(ktu.wait_exit(), 0)

    def test_input_that_ends_inside_a_command_sends_nothing(self):
        rows = [
            ("load ", PROMPT),
            ("mac 00-0a-b5-12-34", "\nInvalid MAC address.\n" + PROMPT),  # before a "-"
            ("mac 00-0a-b5-12-34-0x", "\nInvalid MAC address.\n" + PROMPT),  # after a prefix
            ("ip 10.77.", "\nInvalid IP address.\n" + PROMPT),  # before a number
        ]
        for text, output in rows:
            with self.subTest(input=text):
                self.run_ktu(text, output)
        self.sim.catch_up(self.receiver.ip)
        for port in (PORT_SET_MAC, PORT_LOAD_BLOCK, PORT_SET_IP):
            self.assertEqual(self.sim.datagrams("rx", port), [], port)
        assert_log_clean(self, self.sim)

    def test_line_ends_and_ctrl_z(self):
        erased = "Application Code Erased.\n" + PROMPT
        no_application = "This Q41 has no application code installed.\n" + PROMPT
        with self.subTest("CR LF line ends split words as LF does"):
            self.run_ktu("erase\r\nrun\r\n  run\t\r\n\r\n", erased + no_application * 2)
        self.receiver.application = ""  # erased

        with self.subTest("Ctrl-Z at the start of a line"):
            ktu = self.start_ktu()
            ktu.process.stdin.write(b"erase\r\n\x1a\r\nrun\r\n")
            ktu.process.stdin.flush()
            if harness.TARGET == "windows":
                # Text-mode input ends there, with the input still open; the
                # tool ends as exit ends it.
                ktu.expect(erased)
                self.assertEqual(ktu.wait_exit(timeout=10), 0)
            else:
                # An ordinary byte, and so a word.
                ktu.expect(erased + "Invalid command.\n" + PROMPT + no_application)
                self.finish(ktu)
        self.sim.catch_up(self.receiver.ip)
        expected = ([PORT_ERASE, PORT_RUN, PORT_RUN, PORT_ERASE] if harness.TARGET == "windows"
                    else [PORT_ERASE, PORT_RUN, PORT_RUN, PORT_ERASE, PORT_RUN])
        self.assertEqual([d.destination_port for d in self.sim.datagrams("rx")
                          if d.destination_port != PORT_SELECT], expected)

    def test_overlong_word_and_binary_garbage(self):
        with self.subTest("a word of 10,000 characters"):
            self.run_ktu("x" * 10000 + "\nrun\n",
                         "Invalid command.\n" + PROMPT + "Application running ...\n" + PROMPT)
            self.assertEqual(payloads(self.sim, PORT_RUN), [b"\x19\x58"])

        with self.subTest("binary garbage"):
            garbage = random.Random(41).randbytes(20000)
            for byte in (b"\x00", b"\xff", b"\x04", b"\x1b", b"\x7f"):
                self.assertIn(byte, garbage)
            # bytes.split() splits where the tool does: blank, \t, \n, \v, \f, \r.
            words = harness.input_as_read(garbage).split()
            folded = {w.translate(bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                  b"abcdefghijklmnopqrstuvwxyz")) for w in words}
            self.assertFalse(folded & {w.encode() for w in COMMAND_WORDS})
            ktu = self.start_ktu()
            ktu.process.stdin.write(garbage)
            ktu.close_input()
            ktu.expect(("Invalid command.\n" + PROMPT) * len(words))
            self.assertEqual(ktu.wait_exit(), 0)
        self.sim.catch_up(self.receiver.ip)
        self.assertEqual([d.destination_port for d in self.sim.datagrams("rx")
                          if d.source_port == TOOL_PORT], [PORT_SELECT, PORT_RUN, PORT_SELECT])
        assert_log_clean(self, self.sim)


class ImageFileTest(LanTestCase):
    def test_directory(self):
        ktu, sim = self.start(None, "--status-count", "1")
        (self.lan.workdir / "x.bin").mkdir()
        ktu.send("load x.bin\n")
        # The Windows C run time opens no directory; POSIX opens it and
        # fails to read it.
        refusal = "Can't open: " if harness.TARGET == "windows" else "Error reading file: "
        ktu.expect(refusal + "x.bin\n" + PROMPT)
        self.finish(ktu)
        self.assertEqual(sim.datagrams("rx", PORT_LOAD_BLOCK), [])

    def test_fifo_is_refused_at_once(self):
        ktu, sim = self.start(None, "--status-count", "1")
        for name in ("x.bin", "y.bin", "x"):
            os.mkfifo(self.lan.workdir / name)
        # Held open for writing, with an image waiting in it: its reader
        # would wait for the end of a file that never comes.
        writer = os.open(self.lan.workdir / "y.bin", os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, writer)
        os.write(writer, image(3000, seed=3))
        rows = [
            ("x.bin", "Error reading file: x.bin\n"),  # no writer: its open would wait
            ("y.bin", "Error reading file: y.bin\n"),
            ("x", "Invalid file type: x\n"),  # the name is looked at first
        ]
        for name, output in rows:
            with self.subTest(name=name):
                ktu.send(f"load {name}\n")
                ktu.expect(output + PROMPT)
        self.finish(ktu)
        self.assertEqual(sim.datagrams("rx", PORT_LOAD_BLOCK), [])

    def test_file_an_unprivileged_user_may_not_read(self):
        # Root reads whatever the permission bits say, so this case needs the
        # tool to run as nobody.
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv(1) is missing: the tool cannot be run as an unprivileged "
                          "user, and as root a file of mode 000 is still readable")
        nobody = 65534
        os.chmod(self.lan.workdir, 0o711)
        place = self.lan.workdir / "unprivileged"
        place.mkdir()
        place.chmod(0o755)
        locked = place / "locked.bin"
        locked.write_bytes(image(100, seed=1))
        locked.chmod(0)
        readable = image(100, seed=2)
        (place / "open.bin").write_bytes(readable)
        (place / "open.bin").chmod(0o644)
        program = harness.KTU
        if not self.reachable_by_others(program):
            # A build under /root, say: a copy beside the files is in reach.
            program = place / os.path.basename(harness.KTU)
            shutil.copy(harness.KTU, program)
            program.chmod(0o755)
        self.assertTrue(self.reachable_by_others(program), f"{program} is out of nobody's reach")

        receiver = Receiver("10.77.0.10")
        image_file = self.lan.workdir / "collected.img"
        ktu = self.lan.start_ktu(
            ["setpriv", f"--reuid={nobody}", f"--regid={nobody}", "--clear-groups"], cwd=place,
            program=str(program))
        sim = self.lan.start_sim(receiver, "--status-count", "1", "--image-file", str(image_file))
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        uid_line = next(line for line in open(f"/proc/{ktu.process.pid}/status")
                        if line.startswith("Uid:"))
        self.assertEqual(uid_line.split()[1:], [str(nobody)] * 4)

        ktu.send("load locked.bin\n")
        ktu.expect("Can't open: locked.bin\n" + PROMPT)
        ktu.send("load open.bin\n")
        ktu.expect(LOADING + COMPLETE + PROMPT)
        self.finish(ktu)
        self.assertEqual(len(sim.datagrams("rx", PORT_LOAD_BLOCK)), 1)
        self.assertEqual(image_file.read_bytes(), readable)
        assert_log_clean(self, sim)

    @staticmethod
    def reachable_by_others(path):
        path = os.path.abspath(path)
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        while True:
            if not os.stat(parent).st_mode & stat.S_IXOTH:
                return False
            if parent == os.path.dirname(parent):
                return True
            parent = os.path.dirname(parent)


if __name__ == "__main__":
    unittest.main()
