"""ktu-fleet load --parallel: several uploads at once from the one port,
each in its own session; the receivers that take blocks only while
selected, loaded again alone after the others; a retry and a stop among
uploads in flight."""

import re
import signal
import unittest

import harness
from fleet import (FAILED, LOAD_KEYS, LOAD_LOG_KEYS, LOADED, OK, PC_ADDRESS, USAGE, FleetTestCase,
                   summary)
from harness import PORT_LOAD_BLOCK, TOOL_PORT, Receiver, host_address, image, wait_until


def receivers(count):
    """rx1 to rx`count`, told apart by MAC and application version."""
    return [Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-00-{n:02x}",
                     application=f"APP 3.2.{n}") for n in range(1, count + 1)]


def parallel_summary(ok, failed, changed, retried_alone):
    return {**summary(ok, failed, changed), "retried_alone": retried_alone}


def word(payload, n):
    return int.from_bytes(payload[2 * n:2 * n + 2], "big")


def fallback_line(mac, timeout):
    """The line that says, at the time, that `mac` is loaded again later."""
    return (rf"(?m)^ktu-fleet: {mac}: block \d+: no reply in {timeout} s \(receive error 10060\); "
            r"tried again alone after the others$")


class ParallelTestCase(FleetTestCase):
    def blocks(self, sent):
        """The firmware blocks among the PC's datagrams `sent`, in the
        order sent, as (index in `sent`, address, session, sequence)."""
        return [(i, d.destination, word(d.payload, 0), word(d.payload, 1))
                for i, d in enumerate(sent) if d.destination_port == PORT_LOAD_BLOCK]

    def replies_since(self, marks):
        """What each receiver answered on the load port since `marks`, as
        (destination, port, code, session, sequence)."""
        return [[(e.destination, e.destination_port, word(e.payload, 0), word(e.payload, 1),
                  word(e.payload, 2)) for e in sim.entries()[mark:]
                 if isinstance(e, harness.Datagram) and e.direction == "tx" and
                 e.source_port == PORT_LOAD_BLOCK] for sim, mark in zip(self.sims, marks[0])]

    def selected_at(self, sent, receiver):
        """Where in `sent` the selection messages naming `receiver` are."""
        return [i for i, d in enumerate(sent) if d.destination_port == harness.PORT_SELECT and
                d.payload == receiver.mac_bytes()]

    def assert_whole_images(self, data, run):
        for n in range(1, len(self.rx) + 1):
            self.assertEqual(self.image_file(n).read_bytes(), data, f"rx{n}\n{run}")

    def assert_records(self, log, targets):
        """The log holds a start and then an end for each target, the end
        saying what its result object says."""
        records = harness.json_lines(log.read_text())
        for record in records:
            if record["event"] == "end":
                self.assertCountEqual(record, LOAD_LOG_KEYS)
        for target in targets:
            mac = target["mac"]
            mine = [r for r in records if r["mac"] == mac]
            self.assertEqual([r["event"] for r in mine], ["start", "end"], records)
            self.assertEqual((mine[1]["ok"], mine[1]["attempts"], mine[1]["retried_alone"]),
                             (target["ok"], target["attempts"], target["retried_alone"]))
        # The results come as the targets end, and the log's ends likewise.
        self.assertEqual([r["mac"] for r in records if r["event"] == "end"],
                         [t["mac"] for t in targets])
        return records


class FiveAtOnceTest(ParallelTestCase):
    receivers = 5

    def test_five_uploads_at_once_each_whole_in_its_own_session(self):
        # Each reply 20 ms late: an upload of eight blocks lasts long enough
        # for every other to start beside it.
        self.start_receivers("--delay-ms", "20", receivers=receivers(5))
        data = image(7 * 1024 + 300, seed=51)
        self.write_file("fw.bin", data)
        macs = ",".join(r.mac for r in self.rx)
        log = self.lan.workdir / "audit.jsonl"

        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--mac", macs, "--parallel", "5", "--listen", "2",
                         "--json", "--log", log.name)
        self.assert_status(run, OK)
        *targets, last = run.objects()
        self.assertEqual(last, parallel_summary(5, 0, 5, 0))
        for target in targets:
            self.assertCountEqual(target, LOAD_KEYS)
        self.assertCountEqual(
            [(t["mac"], t["address"], t["ok"], t["code"], t["attempts"], t["retried_alone"],
              t["application_before"], t["application_after"]) for t in targets],
            [(r.mac, r.ip, True, 8001, 1, False, r.application, LOADED) for r in self.rx])
        self.assert_records(log, targets)
        self.assert_whole_images(data, run)

        taken, sent = self.traffic_since(marks)
        blocks = self.blocks(sent)
        replies = self.replies_since(marks)
        sessions = []
        for n, receiver in enumerate(self.rx):
            with self.subTest(receiver=receiver.mac):
                mine = [b for b in blocks if b[1] == receiver.ip]
                # One session, from sequence 0, as the receiver took it.
                self.assertEqual(len({session for _, _, session, _ in mine}), 1, mine)
                session = mine[0][2]
                sessions.append(session)
                self.assertEqual([sequence for *_, sequence in mine], list(range(8)))
                self.assertEqual([(word(d.payload, 0), word(d.payload, 1)) for d in taken[n]
                                  if d.destination_port == PORT_LOAD_BLOCK],
                                 [(session, sequence) for sequence in range(8)])
                # Each block answered by this receiver, to the PC's port.
                self.assertEqual(replies[n], [(PC_ADDRESS, TOOL_PORT, 8001 if sequence == 7 else
                                               8000, session, sequence) for sequence in range(8)])
                # Selected once, just before its first block.
                self.assertEqual(len(self.selected_at(sent, receiver)), 1)
                self.assertLess(self.selected_at(sent, receiver)[0], mine[0][0])
        self.assertEqual(len(set(sessions)), 5, sessions)
        # The uploads overlap: some receiver's blocks went between another's
        # first and last.
        spans = {address: (min(i for i, a, *_ in blocks if a == address),
                           max(i for i, a, *_ in blocks if a == address))
                 for address in {b[1] for b in blocks}}
        self.assertTrue(any(first < i < end and a != address for address, (first, end)
                            in spans.items() for i, a, *_ in blocks),
                        [a for _, a, *_ in blocks])

        # The text summary says nothing of the fallback when none was needed.
        run = self.fleet("load", "fw.bin", "--mac", macs, "--parallel", "5", "--listen", "2")
        self.assert_status(run, OK)
        self.assertTrue(run.stdout.endswith("\n5 ok, 0 failed\n"), run)
        self.assertNotIn("retried alone", run.stdout + run.stderr)


class NeedsSelectionTest(ParallelTestCase):
    def test_receivers_answering_only_while_selected_are_loaded_alone_after_the_others(self):
        # Each reply 50 ms late: the upload of the receiver selected first is
        # still going when the others are selected.
        self.start_receivers("--load-needs-selection", "--delay-ms", "50")
        data = image(3 * 1024 + 500, seed=52)
        self.write_file("fw.bin", data)
        macs = ",".join(r.mac for r in self.rx)
        log = self.lan.workdir / "audit.jsonl"
        options = ("--mac", macs, "--parallel", "3", "--timeout", "1", "--listen", "2")

        marks = self.marks()
        run = self.fleet("load", "fw.bin", *options, "--json", "--log", log.name)
        self.assert_status(run, OK)
        *targets, last = run.objects()
        alone = {t["mac"] for t in targets if t["retried_alone"]}
        # The receiver selected last takes its blocks; whoever was selected
        # before it loses the selection in its first blocks.
        self.assertTrue(1 <= len(alone) <= 2, run)
        self.assertEqual(last, parallel_summary(3, 0, 3, len(alone)))
        self.assertCountEqual(
            [(t["mac"], t["ok"], t["code"], t["application_after"], t["attempts"]) for t in targets],
            [(r.mac, True, 8001, LOADED, 2 if r.mac in alone else 1) for r in self.rx])
        self.assert_records(log, targets)
        self.assert_whole_images(data, run)
        for receiver in self.rx:
            with self.subTest(receiver=receiver.mac):
                if receiver.mac in alone:
                    self.assertRegex(run.stderr, fallback_line(receiver.mac, 1))
                else:
                    self.assertNotIn(f"ktu-fleet: {receiver.mac}: block", run.stderr)

        # Those loaded again go after every upload of the parallel run has
        # ended, one after another: each selected again, then its blocks,
        # no other's among them, from sequence 0 in a new session.
        _, sent = self.traffic_since(marks)
        blocks = self.blocks(sent)
        again = sorted((self.selected_at(sent, r)[-1], r) for r in self.rx if r.mac in alone)
        ends = [at for at, _ in again[1:]] + [len(sent)]
        self.assertEqual([b for b in blocks if b[0] > again[0][0] and b[1] not in
                          {r.ip for _, r in again}], [], "a block of the parallel run after")
        for (at, receiver), end in zip(again, ends):
            with self.subTest(alone=receiver.mac):
                mine = [b for b in blocks if at < b[0] < end]
                self.assertEqual([(address, sequence) for _, address, _, sequence in mine],
                                 [(receiver.ip, sequence) for sequence in range(4)], blocks)
                earlier = {session for i, address, session, _ in blocks
                           if address == receiver.ip and i < at}
                self.assertNotIn(mine[0][2], earlier)

        # The text says it too, in the target's line and the summary.
        run = self.fleet("load", "fw.bin", *options)
        self.assert_status(run, OK)
        again = set(re.findall(r"(?m)^ktu-fleet: (\S+): block \d+: .*tried again alone", run.stderr))
        self.assertTrue(1 <= len(again) <= 2, run)
        for receiver in self.rx:
            [line] = [l for l in run.stdout.splitlines() if l.startswith(receiver.mac + " ")]
            self.assertEqual(line.endswith(", retried alone"), receiver.mac in again, run)
            self.assertIn(" load: ok, code 8001, ", line)
        self.assertTrue(run.stdout.endswith(f"\n3 ok, 0 failed, {len(again)} retried alone\n"),
                        run)


class RetryAmongOthersTest(ParallelTestCase):
    def test_a_retry_stays_in_the_parallel_run_and_a_receiver_that_never_answers_fails(self):
        # rx1 and rx3 answer each of their six blocks 250 ms late, so that
        # rx2's time-outs of a second come while both upload.
        data = image(5 * 1024 + 700, seed=53)
        self.write_file("fw.bin", data)
        slow = ["--delay-ms", "250"]
        rows = [
            # rx2's options, then its result: ok, attempts, retried alone;
            # the exit status and the summary's retried_alone.
            ("its second block unanswered once", ["--silent-at-block", "2"], (True, 2, False),
             OK, 0),
            # Twice in the run (--retries 1), then twice alone.
            ("no block answered", ["--silent", str(PORT_LOAD_BLOCK)], (False, 4, True), FAILED, 1),
        ]
        for name, options, expected, status, retried in rows:
            with self.subTest(name):
                if hasattr(self, "sims"):
                    for sim in self.sims:
                        sim.stop()
                    # The next recorder is ready once it has written its
                    # own file.
                    harness.end_process(self.wire.process)
                    self.lan.forget(self.wire.process)
                    self.wire.log_path.unlink()
                self.start_receivers(each={"rx1": slow, "rx2": options, "rx3": slow})
                second = self.rx[1]
                marks = self.marks()
                run = self.fleet("load", "fw.bin", "--mac", ",".join(r.mac for r in self.rx),
                                 "--parallel", "3", "--retries", "1", "--timeout", "1",
                                 "--listen", "2", "--json")
                self.assert_status(run, status)
                *targets, last = run.objects()
                self.assertEqual(last, parallel_summary(2 + expected[0], 1 - expected[0], 3,
                                                        retried))
                self.assertCountEqual(
                    [(t["mac"], t["ok"], t["attempts"], t["retried_alone"]) for t in targets],
                    [(r.mac, *(expected if r is second else (True, 1, False))) for r in self.rx])
                for n in (1, 3):
                    self.assertEqual(self.image_file(n).read_bytes(), data)
                sequences = [sequence for _, a, _, sequence in self.blocks(
                    self.traffic_since(marks)[1]) if a == second.ip]
                if expected[0]:
                    # Block 1 unanswered; the retry from block 0 in a new
                    # session.
                    self.assertEqual(sequences, [0, 1, 0, 1, 2, 3, 4, 5])
                    self.assertEqual(self.image_file(2).read_bytes(), data)
                    self.assertNotRegex(run.stderr, "tried again alone")
                else:
                    self.assertEqual(sequences, [0, 0, 0, 0])
                    self.assertRegex(run.stderr, fallback_line(second.mac, 1))
                    [failed] = [t for t in targets if not t["ok"]]
                    self.assertIn("no reply in 1 s", failed["error"])


class StopTest(ParallelTestCase):
    receivers = 5

    def blocks_taken(self):
        return [len(sim.datagrams("rx", PORT_LOAD_BLOCK)) for sim in self.sims]

    def test_a_stop_ends_every_upload_in_flight_and_starts_no_other(self):
        # 20 blocks a target, each answered 100 ms late: three uploads that
        # the signal meets half way, and two not begun.
        self.start_receivers("--delay-ms", "100", receivers=receivers(5))
        self.write_file("fw.bin", image(20 * 1024 - 100, seed=54))
        begun, waiting = self.rx[:3], self.rx[3:]
        # Windows has no SIGTERM (see test_fleet_records).
        rows = [(signal.SIGINT, 130)]
        if harness.TARGET != "windows":
            rows.append((signal.SIGTERM, 143))
        for number, status in rows:
            with self.subTest(signal=number.name):
                log = self.lan.workdir / f"{number.name}.jsonl"
                marks = self.marks()
                before = self.blocks_taken()
                fleet = self.lan.start_fleet("load", "fw.bin", "--mac",
                                             ",".join(r.mac for r in self.rx), "--parallel", "3",
                                             "--listen", "2", "--json", "--log", log.name)
                wait_until(lambda: fleet.process.poll() is not None or
                           all(now >= then + 2 for now, then in zip(self.blocks_taken(), before[:3])),
                           30, "two blocks at each of rx1 to rx3")
                at_stop = self.blocks_taken()
                fleet.process.send_signal(number)
                run = fleet.finish()
                self.assert_status(run, status)
                after = self.blocks_taken()
                # The blocks in flight are answered, and no other goes.
                for n in range(3):
                    self.assertLessEqual(after[n], at_stop[n] + 1, run)
                self.assertEqual(after[3:], before[3:], run)
                _, sent = self.traffic_since(marks)
                self.assertCountEqual(self.selections(sent), [r.mac_bytes() for r in begun])

                records = harness.json_lines(log.read_text())
                self.assertEqual([r["mac"] for r in records if r["event"] == "start"],
                                 [r.mac for r in begun])
                not_begun = "not begun: the campaign was stopped"
                self.assertCountEqual([(r["event"], r["mac"], r.get("ok"), r.get("error"))
                                       for r in records],
                                      [(event, r.mac, ok, error) for r in begun for event, ok, error
                                       in (("start", None, None), ("end", False, "interrupted"))] +
                                      [("end", r.mac, False, not_begun) for r in waiting])
                *targets, last = run.objects()
                self.assertCountEqual([(t["mac"], t["ok"], t["error"], t["retried_alone"])
                                       for t in targets],
                                      [(r.mac, False, "interrupted", False) for r in begun] +
                                      [(r.mac, False, not_begun, False) for r in waiting])
                # The ends of those not begun come after those of the ones begun.
                self.assertEqual([t["mac"] for t in targets[3:]], [r.mac for r in waiting])
                self.assertEqual(last, {**parallel_summary(0, 5, 3, 0), "not_begun": 2})
                # Every one begun, in the order they ended, and the command
                # that loads them again.
                told = re.search(r"(?m)^ktu-fleet: interrupted: (.+) may hold part of the "
                                 r"image; load them again with 'ktu-fleet load fw\.bin --mac "
                                 r"(\S+)'; no further receiver is worked$", run.stderr)
                self.assertIsNotNone(told, run)
                self.assertCountEqual(told[1].split(", "), [r.mac for r in begun])
                self.assertEqual(told[2], told[1].replace(", ", ","))
                self.assertNotIn(self.rx[3].mac, told[1], run)


class OptionTest(FleetTestCase):
    def test_a_count_out_of_range_or_another_command_is_a_usage_error(self):
        self.start_receivers()
        self.write_file("fw.bin", image(1500, seed=55))
        mac = self.rx[0].mac
        marks = self.marks()
        rows = [(["load", "fw.bin", "--mac", mac, "--parallel", value],
                 f"ktu-fleet: --parallel: '{value}' is not a number from 1 to 254, nor all")
                for value in ("0", "255", "x")]
        rows += [([command, "--mac", mac, "--parallel", "2", *extra], "ktu-fleet: ")
                 for command, extra in (("erase", ["--yes"]), ("status", []))]
        for arguments, line in rows:
            with self.subTest(arguments=" ".join(arguments)):
                run = self.fleet(*arguments, "--listen", "1")
                self.assert_status(run, USAGE)
                self.assertIn("\n" + line, "\n" + run.stderr)
                self.assertEqual(run.stdout, "")
        self.assert_nothing_sent(marks)


if __name__ == "__main__":
    unittest.main()
