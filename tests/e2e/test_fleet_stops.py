"""A stop that arrives twice around ktu-fleet load --parallel, as coreutils'
timeout sends it (the command, then its process group) and as two Ctrl-C
in quick succession do: it is one stop, and every record begun is still
written whole, each start with its end, and the summary and the line that
names the receivers that may hold part of the image come."""

import re
import signal
import time

import harness
from fleet import FleetTestCase
from harness import PORT_LOAD_BLOCK, Receiver, host_address, image, wait_until

TARGETS = 5
BLOCKS = 20
REPLY_MS = 100
# Each block answered so late that a second stop, a second after the first,
# comes while the blocks in flight still wait for their replies.
SLOW_REPLY_MS = 2500


class DoubleStopTest(FleetTestCase):
    receivers = TARGETS

    def blocks_taken(self):
        return [len(sim.datagrams("rx", PORT_LOAD_BLOCK)) for sim in self.sims]

    def assert_whole_records(self, run, log, stopped):
        """Every line of standard output and of the log one JSON object,
        every start with its end, an end of its own for every target not
        begun, a result for every end, the summary last; and the receivers
        ended interrupted named in the one line."""
        records = harness.json_lines(log.read_text())  # fails on a torn line
        started = [r["mac"] for r in records if r["event"] == "start"]
        ends = [r for r in records if r["event"] == "end"]
        ended = [r["mac"] for r in ends if r["mac"] in started]
        self.assertTrue(started, run)
        self.assertCountEqual(ended, started, run)
        for record in ends:
            if record["mac"] not in started:
                self.assertEqual(record["error"], "not begun: the campaign was stopped", run)
                self.assertFalse(record["changed"], run)
        *targets, last = harness.json_lines(run.stdout)
        self.assertEqual(last["type"], "summary", run)
        self.assertEqual(last["ok"] + last["failed"], len(targets), run)
        self.assertCountEqual([t["mac"] for t in targets], [r["mac"] for r in ends], run)
        interrupted = [t["mac"] for t in targets if t.get("error") == "interrupted"]
        if stopped:
            self.assertTrue(interrupted, run)
        if interrupted:
            told = re.search(r"(?m)^ktu-fleet: interrupted: (.+) may hold part of the image; "
                             r"load (?:it|them) again with ", run.stderr)
            self.assertIsNotNone(told, run)
            self.assertCountEqual(told[1].split(", "), interrupted)

    def start_targets(self, reply_ms):
        self.start_receivers("--delay-ms", str(reply_ms), receivers=[
            Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-00-{n:02x}",
                     application=f"APP 3.2.{n}") for n in range(1, TARGETS + 1)])

    def test_a_stop_that_arrives_twice_is_one_and_every_record_is_whole(self):
        self.start_targets(REPLY_MS)
        self.write_file("fw.bin", image(BLOCKS * 1024 - 100, seed=61))
        macs = ",".join(r.mac for r in self.rx)
        arguments = ["load", "fw.bin", "--mac", macs, "--parallel", "3", "--listen", "2",
                     "--json"]

        # Two SIGINT 20 ms apart while three uploads are in flight.
        log = self.lan.workdir / "twice.jsonl"
        before = self.blocks_taken()
        fleet = self.lan.start_fleet(*arguments, "--log", log.name)
        wait_until(lambda: fleet.process.poll() is not None or
                   all(now >= then + 2 for now, then in zip(self.blocks_taken(), before[:3])),
                   30, "two blocks at each of rx1 to rx3")
        fleet.process.send_signal(signal.SIGINT)
        time.sleep(0.02)
        fleet.process.send_signal(signal.SIGINT)
        run = fleet.finish()
        self.assert_status(run, 130)
        self.assert_whole_records(run, log, stopped=True)

        # timeout -s TERM: SIGTERM to ktu-fleet, then to the process group
        # that timeout leads. Windows has no SIGTERM (see test_fleet_records).
        if harness.TARGET == "windows":
            return
        log = self.lan.workdir / "timeout.jsonl"
        fleet = self.lan.start_fleet(*arguments, "--log", log.name,
                                     runner=("timeout", "-s", "TERM", "3"))
        run = fleet.finish()
        self.assert_status(run, 124)  # timeout's own, when it had to stop the command
        self.assert_whole_records(run, log, stopped=False)

    def test_a_stop_repeated_later_still_ends_between_whole_records(self):
        self.start_targets(SLOW_REPLY_MS)
        self.write_file("fw.bin", image(3 * 1024 - 100, seed=62))
        log = self.lan.workdir / "later.jsonl"
        before = self.blocks_taken()
        fleet = self.lan.start_fleet("load", "fw.bin", "--mac", ",".join(r.mac for r in self.rx),
                                     "--parallel", "2", "--listen", "2", "--json",
                                     "--log", log.name)
        wait_until(lambda: fleet.process.poll() is not None or
                   all(now > then for now, then in zip(self.blocks_taken(), before[:2])),
                   30, "a block at rx1 and rx2")
        fleet.process.send_signal(signal.SIGINT)
        time.sleep(1.2)
        self.assertIsNone(fleet.process.poll(), "ended before its blocks in flight were answered")
        fleet.process.send_signal(signal.SIGINT)
        run = fleet.finish()
        self.assert_status(run, 130)
        self.assert_whole_records(run, log, stopped=True)
        # Nothing more went after the first stop: the blocks in flight were
        # answered, and no other target began.
        self.assertEqual(self.blocks_taken()[2:], before[2:], run)
