"""ktu-fleet list, status and load on a segment of three receivers: who is
heard, who is upgraded, and how each failure ends."""

import csv
import hashlib
import io
import ipaddress
import re
import socket
import unittest

import harness
from fleet import (LOAD_KEYS, LOAD_LOG_KEYS, LOADED, NO_ENDPOINT, NOBODY, NOT_HEARD, OK, FAILED,
                   PC_ADDRESS, PC_INTERFACE, PROGRESS_KEYS, RECEIVER_KEYS, REFUSED, START_KEYS,
                   USAGE, FleetTestCase, summary, three_receivers)
from harness import PORT_LOAD_BLOCK, PORT_SELECT, TOOL_PORT, Receiver, host_address, image
from peers import PortHolder


MAC_FIRST = r"([0-9a-f]{2}-){5}[0-9a-f]{2} "


def blocks_of(datagrams):
    """The firmware blocks among `datagrams`, as (session, sequence, data)."""
    return [(int.from_bytes(d.payload[0:2], "big"), int.from_bytes(d.payload[2:4], "big"),
             d.payload[6:]) for d in datagrams if d.destination_port == PORT_LOAD_BLOCK]


def plan_line(name, data):
    count = -(-len(data) // 1024)
    return (f"{name}: {len(data)} bytes, {count} blocks of 1024, "
            f"SHA-256 {hashlib.sha256(data).hexdigest()}\n")


class ListTest(FleetTestCase):
    def test_list_and_status_show_each_receiver_once(self):
        run = self.fleet("list", "--listen", "0.5")
        self.assert_status(run, NOT_HEARD)
        self.assert_error_line(run)

        receivers = three_receivers()
        receivers[1].application = ""
        self.start_receivers(receivers=receivers)
        run = self.fleet("list", "--listen", "1")
        self.assert_status(run, OK)
        rows = [line for line in run.stdout.splitlines() if re.match(MAC_FIRST, line)]
        cells = [re.split(r" {2,}", row) for row in rows]
        # The reported address is shown only where it differs from the source.
        for row in cells:
            self.assertNotRegex(row.pop(2), r"\d\.\d", rows)
        self.assertCountEqual(cells, [
            [r.mac, r.ip, PC_INTERFACE, str(r.download_status), r.bootloader,
             r.application or "not installed"] for r in self.rx])

        fleet = self.lan.start_fleet("list", "--listen", "1", "--json")
        fleet.wait_bound()
        run = fleet.finish()
        self.assert_status(run, OK)
        *objects, last = run.objects()
        self.assertEqual(last, summary(3, 0, 0))
        for each in objects:
            self.assertCountEqual(each, RECEIVER_KEYS)
        self.assertCountEqual(objects, [self.expected_receiver(n) for n in (1, 2, 3)])

        rows = [
            # MACs as a script may write them, in either case and notation.
            (["--mac", self.rx[1].mac.replace("-", ":").upper()], [2]),
            (["--mac", f"{self.rx[2].mac},{self.rx[0].mac}"], [3, 1]),
            (["--mac", self.rx[2].mac, "--mac", self.rx[1].mac], [3, 2]),
            (["--all"], [1, 2, 3]),
        ]
        for targets, shown in rows:
            with self.subTest(targets=targets):
                run = self.fleet("status", *targets, "--listen", "2", "--json")
                self.assert_status(run, OK)
                self.assertEqual(run.stderr.count("REPORTED IP"), 1, run.stderr)
                self.assertCountEqual(self.receivers_in(run),
                                      [self.expected_receiver(n) for n in shown])

        run = self.fleet("status", "--mac", NOBODY, "--listen", "0.5", "--json")
        self.assert_status(run, NOT_HEARD)
        self.assert_error_line(run)
        self.assertNotIn(NOBODY, run.stdout)
        # No receiver to show: no table's header either.
        self.assertNotIn("REPORTED IP", run.stderr)


class SortAndCsvTest(FleetTestCase):
    def test_list_and_status_sort_and_write_csv_that_a_csv_reader_reads(self):
        # Each key puts them in another order.
        self.start_receivers(receivers=[
            Receiver(host_address(f"rx{n}"), mac=mac, bootloader="BL 1.0", application=application)
            for n, mac, application in ((1, "00-0a-b5-00-00-03", "APP 1"),
                                        (2, "00-0a-b5-00-00-01", "APP 3, beta"),
                                        (3, "00-0a-b5-00-00-02", "APP 2"))])
        by_address = sorted((1, 2, 3), key=lambda n: ipaddress.ip_address(self.rx[n - 1].ip))
        for command, key, order in (("list", "mac", [2, 3, 1]), ("list", "address", by_address),
                                    ("status", "version", [1, 3, 2])):
            with self.subTest(command=command, key=key):
                targets = ["--all"] if command == "status" else []
                run = self.fleet(command, *targets, "--sort", key, "--csv", "--listen", "2")
                self.assert_status(run, OK)
                rows = list(csv.reader(io.StringIO(run.stdout, newline="")))
                self.assertEqual(rows[0], ["type", "mac", "address", "reported_ip",
                                           "bootloader_version", "application_version",
                                           "download_status", "interface", "changed"])
                expected = [self.expected_receiver(n) for n in order]
                self.assertEqual(
                    [dict(zip(rows[0], row)) for row in rows[1:]],
                    [{key: ("" if value is None else str(value).lower()
                            if isinstance(value, bool) else str(value))
                      for key, value in each.items()} for each in expected])
                # The table is the CSV's instead, not beside it; the words for
                # people go to standard error.
                self.assertNotIn("REPORTED IP", run.stdout + run.stderr)
                if command == "list":
                    self.assertIn("3 receivers heard", run.stderr)
        # Sorted without --csv: the table, and the JSON, in that order.
        run = self.fleet("list", "--sort", "version", "--json", "--listen", "2")
        self.assert_status(run, OK)
        self.assertEqual([o["mac"] for o in run.objects() if o["type"] == "receiver"],
                         [self.rx[n - 1].mac for n in (1, 3, 2)])


class AmbiguousMacTest(FleetTestCase):
    foreign = True

    def test_a_mac_heard_from_two_addresses_is_no_target(self):
        self.start_receivers()
        twin = self.lan.start_sim(Receiver(host_address("foreign"), mac=self.rx[0].mac),
                                  "--interval-ms", "200", host="foreign")
        self.write_file("fw.bin", image(1500, seed=1))
        run = self.fleet("list", "--listen", "1")
        self.assert_status(run, OK)
        shown = "".join(line for line in run.stdout.splitlines() if self.rx[0].mac in line)
        self.assertIn(self.rx[0].ip, shown)
        self.assertIn(twin.receiver.ip, shown)

        # --all listens for the whole window, and so hears both.
        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--all", "--listen", "1", "--json")
        self.assert_status(run, REFUSED)
        *targets, last = run.objects()
        self.assertEqual(last, summary(2, 1, 2))
        self.assertCountEqual([(t["mac"], t["ok"]) for t in targets],
                              [(r.mac, r is not self.rx[0]) for r in self.rx])
        [refused] = [t for t in targets if not t["ok"]]
        self.assertIsNone(refused["code"])
        self.assertIsNotNone(refused["error"])
        with self.subTest("the cause on standard error"):
            self.assert_error_line(run)
        _, sent = self.traffic_since(marks)
        self.assertCountEqual(self.selections(sent), [r.mac_bytes() for r in self.rx[1:]])
        self.assertFalse({self.rx[0].ip, twin.receiver.ip} & {d.destination for d in sent})


class LoadTest(FleetTestCase):
    def assert_one_upload(self, blocks, data):
        """One session from sequence 0, holding `data` whole."""
        self.assertEqual(len({session for session, _, _ in blocks}), 1, blocks)
        self.assertEqual([sequence for _, sequence, _ in blocks], list(range(len(blocks))))
        self.assertEqual(b"".join(part for _, _, part in blocks), data)

    def test_load_upgrades_the_one_named_then_all(self):
        self.start_receivers()
        first = image(2100, seed=24)
        self.write_file("fw.bin", first)
        log = self.lan.workdir / "audit.jsonl"

        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--mac", self.rx[1].mac, "--listen", "2", "--json",
                         "--log", log.name)
        self.assert_status(run, OK)
        target, last = run.objects()
        self.assertCountEqual(target, LOAD_KEYS)
        self.assertEqual(target, {
            "mac": self.rx[1].mac, "address": self.rx[1].ip, "operation": "load", "ok": True,
            "code": 8001, "error": None, "image": "fw.bin", "image_bytes": 2100,
            "image_sha256": hashlib.sha256(first).hexdigest(), "application_before": "APP 3.2.2",
            "application_after": LOADED, "attempts": 1, "type": "result", "changed": True,
            "retried_alone": False, "other_versions": []})
        self.assertEqual(last, summary(1, 0, 1))
        self.assertIn(plan_line("fw.bin", first), run.stderr)

        self.assertEqual(self.image_file(2).read_bytes(), first)
        self.assertFalse(self.image_file(1).exists())
        self.assertFalse(self.image_file(3).exists())
        taken, sent = self.traffic_since(marks)
        # The selection reaches every receiver; the blocks the named one alone.
        for datagrams in taken:
            self.assertEqual(self.selections(datagrams), [self.rx[1].mac_bytes()])
        self.assertEqual([len(datagrams) for datagrams in taken], [1, 4, 1])
        self.assert_one_upload(blocks_of(taken[1]), first)
        self.assertEqual([(d.destination, d.destination_port) for d in sent],
                         [("255.255.255.255", PORT_SELECT)] +
                         [(self.rx[1].ip, PORT_LOAD_BLOCK)] * 3)
        self.assertEqual({(d.source, d.source_port) for d in sent}, {(PC_ADDRESS, TOOL_PORT)})
        logged = log.read_text()

        second = image(3000, seed=25)
        self.write_file("fw2.bin", second)
        marks = self.marks()
        run = self.fleet("load", "fw2.bin", "--all", "--listen", "1", "--log", log.name)
        self.assert_status(run, OK)
        plan, *lines, last = run.stdout.splitlines(keepends=True)
        self.assertEqual(plan, plan_line("fw2.bin", second))
        self.assertEqual(last, "3 ok, 0 failed\n")
        order = [line.split()[0] for line in lines]
        before = {r.mac: r.application for r in self.rx} | {self.rx[1].mac: LOADED}
        self.assertCountEqual(lines, [f"{r.mac} {r.ip} load: ok, code 8001, {before[r.mac]} -> "
                                      f"{LOADED}\n" for r in self.rx])

        # One target after another, each selected just before its blocks.
        taken, sent = self.traffic_since(marks)
        address = {r.mac: r.ip for r in self.rx}
        self.assertEqual([(d.destination, d.destination_port, d.payload if d.destination_port ==
                           PORT_SELECT else None) for d in sent],
                         [row for mac in order for row in
                          [("255.255.255.255", PORT_SELECT, bytes.fromhex(mac.replace("-", "")))] +
                          [(address[mac], PORT_LOAD_BLOCK, None)] * 3])
        for n, datagrams in enumerate(taken, 1):
            self.assertEqual(self.image_file(n).read_bytes(), second)
            self.assert_one_upload(blocks_of(datagrams), second)

        # A start and an end record per target, appended behind those of
        # the first run, both in the targets' order. Each target's end
        # comes once its proof is in: before the next one begins, or while
        # it uploads, as the proof comes.
        text = log.read_text()
        self.assertTrue(text.startswith(logged), text)
        records = harness.json_lines(text)
        events = [(r["event"], r["mac"]) for r in records]
        self.assertEqual(events[:2], [("start", self.rx[1].mac), ("end", self.rx[1].mac)])
        events = events[2:]
        self.assertEqual([mac for event, mac in events if event == "start"], order)
        self.assertEqual([mac for event, mac in events if event == "end"], order)
        for mac in order:
            self.assertLess(events.index(("start", mac)), events.index(("end", mac)), events)
        starts = [r for r in records if r["event"] == "start"]
        ends = [r for r in records if r["event"] == "end"]
        for record in records:
            self.assertCountEqual(record, LOAD_LOG_KEYS if record["event"] == "end" else START_KEYS)
            self.assertRegex(record.pop("time"),
                             r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|\+00:00)$")
            self.assertEqual(record.pop("host").casefold(), socket.gethostname().casefold())
            record.pop("event")
        self.assertEqual(ends[0], target)
        self.assertEqual([(r["mac"], r["ok"], r["image"], r["image_sha256"]) for r in ends[1:]],
                         [(mac, True, "fw2.bin", hashlib.sha256(second).hexdigest())
                          for mac in order])
        self.assertEqual([start.pop("type") for start in starts], ["start"] * len(starts))
        self.assertEqual(starts, [{key: end[key] for key in START_KEYS if key in end and key != "type"}
                                  for end in ends])


class SlowUploadTest(FleetTestCase):
    BLOCKS = 12

    def test_each_target_is_proved_by_its_report_during_the_next_upload(self):
        # Each upload outlasts the listen window, so a target's own report
        # comes while the next one uploads, and proves it only if heard then.
        self.start_receivers("--delay-ms", "100")
        data = image(self.BLOCKS * 1024 - 10, seed=26)
        self.write_file("fw.bin", data)
        run = self.fleet("load", "fw.bin", "--all", "--listen", "1", "--json")
        self.assert_status(run, OK)
        *targets, last = run.objects()
        self.assertEqual(last, summary(3, 0, 3))
        self.assertCountEqual([(t["mac"], t["ok"], t["error"], t["application_before"],
                                t["application_after"]) for t in targets],
                              [(r.mac, True, None, r.application, LOADED) for r in self.rx])
        for n in (1, 2, 3):
            self.assertEqual(self.image_file(n).read_bytes(), data)


class LoadProgressTest(FleetTestCase):
    BLOCKS = 12

    def upload_seconds(self, marks, n):
        """From rx`n`'s first block taken to its last reply sent."""
        entries = self.sims[n - 1].entries()[marks[0][n - 1]:]
        blocks = [e for e in entries if isinstance(e, harness.Datagram) and
                  PORT_LOAD_BLOCK in (e.source_port, e.destination_port)]
        return blocks[-1].time - blocks[0].time

    def test_progress_off_a_terminal_in_lines_and_in_json(self):
        # rx2 answers each block after 250 ms: an upload of 3 s at least.
        self.start_receivers(each={"rx2": ["--delay-ms", "250"]})
        data = image((self.BLOCKS - 1) * 1024 + 500, seed=31)
        self.write_file("fw.bin", data)
        slow = self.rx[1]
        total = self.BLOCKS

        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--mac", slow.mac, "--listen", "1")
        self.assert_status(run, OK)
        seconds = self.upload_seconds(marks, 2)
        # Off a terminal, auto is lines, and each names its target.
        lines = run.stderr.splitlines()
        first, *between, last = [line for line in lines if line.startswith(f"{slow.mac}: ")]
        self.assertEqual(first, f"{slow.mac}: loading {total} blocks")
        self.assertEqual(last, f"{slow.mac}: {total}/{total} blocks, done")
        self.assertNotIn("\r", run.stderr)
        done = []
        for line in between:
            found = re.fullmatch(rf"{slow.mac}: (\d+)/{total} blocks, (\d+) %", line)
            self.assertIsNotNone(found, run)
            done.append(int(found[1]))
            self.assertEqual(int(found[2]), done[-1] * 100 // total, line)
        # A quarter is passed at least a second after the start: told. Never
        # two lines within a second, so no more than the upload's seconds.
        self.assertTrue(between, run)
        self.assertEqual(done, sorted(set(done)), run)
        self.assertLess(done[-1], total, run)
        self.assertLessEqual(len(between), int(seconds) + 1, f"{seconds:.2f} s\n{run}")

        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--mac", slow.mac, "--listen", "1", "--json",
                         "--progress", "json")
        self.assert_status(run, OK)
        seconds = self.upload_seconds(marks, 2)
        *progress, target, last = run.objects()
        self.assertEqual((target["type"], target["ok"], last), ("result", True, summary(1, 0, 1)))
        for each in progress:
            self.assertCountEqual(each, PROGRESS_KEYS)
            self.assertEqual({key: each[key] for key in ("type", "mac", "address", "operation",
                                                         "attempt", "blocks_total")},
                             {"type": "progress", "mac": slow.mac, "address": slow.ip,
                              "operation": "load", "attempt": 1, "blocks_total": total})
            self.assertEqual(each["percent"], each["blocks_done"] * 100 // total, each)
        done = [each["blocks_done"] for each in progress]
        self.assertEqual((done[0], done[-1]), (0, total), run)
        self.assertEqual(done, sorted(set(done)), run)
        self.assertTrue(done[1:-1], run)
        self.assertLessEqual(len(done[1:-1]), int(seconds) + 1, f"{seconds:.2f} s\n{run}")
        # None of it on standard error.
        self.assertNotIn(f"{slow.mac}: loading", run.stderr)

        run = self.fleet("load", "fw.bin", "--mac", self.rx[0].mac, "--listen", "1",
                         "--progress", "none")
        self.assert_status(run, OK)
        self.assertNotIn(f"{self.rx[0].mac}: ", run.stderr)

        # JSON progress without --json: refused before anything is sent.
        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--all", "--progress", "json")
        self.assert_status(run, USAGE)
        self.assert_error_line(run)
        self.assert_nothing_sent(marks)


class LoadFailureTest(FleetTestCase):
    def test_what_stops_a_load_before_it_starts_and_what_ends_an_upload(self):
        # rx1 refuses the first block; rx2 and rx3 ignore the second block
        # once.
        self.start_receivers(each={"rx1": ["--replies", f"{PORT_LOAD_BLOCK}=8002"],
                                   "rx2": ["--silent-at-block", "2"],
                                   "rx3": ["--silent-at-block", "2"]})
        data = image(2100, seed=3)
        self.write_file("fw.bin", data)
        self.write_file("big.bin", image(65536, seed=4))
        self.write_file("empty.bin", b"")
        self.write_file("fw.img", data)

        marks = self.marks()
        usage_errors = [
            ["load", "fw.bin", "--all", "--colour"],
            ["load", "fw.bin", "--mac", "00-0a-b5-00-00"],
            ["load", "fw.bin", "--mac", self.rx[0].mac, "--all"],
            ["load", "fw.bin", "--all", "--retries", "6"],
            ["list", "--listen", "0.1"],
            ["status"],
            ["upgrade", "--all"],
        ]
        for arguments in usage_errors:
            with self.subTest(arguments=arguments):
                run = self.fleet(*arguments)
                self.assert_status(run, USAGE)
                self.assertEqual(run.stdout, "")
                [line] = run.stderr.splitlines()
                self.assertRegex(line, r"^ktu-fleet: .*--help")

        # A log that cannot be kept stops it before anything is sent.
        run = self.fleet("load", "fw.bin", "--all", "--listen", "0.5", "--log",
                         "no-such-folder/audit.jsonl")
        self.assert_status(run, USAGE)
        self.assert_error_line(run)

        for name in ("big.bin", "empty.bin", "fw.img", "missing.bin"):
            with self.subTest(image=name):
                run = self.fleet("load", name, "--all", "--listen", "0.5")
                self.assert_status(run, USAGE)
                self.assert_error_line(run)
                self.assertEqual(run.stdout, "")

        run = self.fleet("load", "fw.bin", "--all", "--dry-run", "--listen", "1")
        self.assert_status(run, OK)
        self.assertIn(plan_line("fw.bin", data), run.stdout)

        run = self.fleet("load", "fw.bin", "--mac", NOBODY, "--listen", "0.5", "--json")
        self.assert_status(run, NOT_HEARD)
        target, last = run.objects()
        self.assertEqual((target["mac"], target["address"], target["ok"], target["code"]),
                         (NOBODY, None, False, None))
        self.assertEqual(last, summary(0, 1, 0))
        with self.subTest("the cause on standard error"):
            self.assert_error_line(run)

        holder = PortHolder(self.lan, "pc", TOOL_PORT)
        for arguments in (["list", "--listen", "0.5"], ["load", "fw.bin", "--all"]):
            with self.subTest(port_held=arguments[0]):
                run = self.fleet(*arguments)
                self.assert_status(run, NO_ENDPOINT)
                self.assert_error_line(run)
        self.assertEqual(holder.release(), 0)
        self.assert_nothing_sent(marks)

        def load(n, *options, name="fw.bin"):
            marks = self.marks()
            run = self.fleet("load", name, "--mac", self.rx[n - 1].mac, "--listen", "2", "--json",
                             *options)
            objects = run.objects()
            self.assertEqual(len(objects), 2, run)
            self.assertEqual(objects[0]["mac"], self.rx[n - 1].mac)
            return run, objects[0], objects[1], blocks_of(self.received_since(marks)[n - 1])

        # A refusal is not retried.
        run, target, last, blocks = load(1, "--retries", "2")
        self.assert_status(run, FAILED)
        self.assertEqual((target["ok"], target["code"], target["attempts"]), (False, 8002, 1))
        self.assertEqual(last, summary(0, 1, 1))
        self.assertEqual(len(blocks), 1)

        # A time-out ends the upload without retries.
        run, target, _, blocks = load(3, "--timeout", "1")
        self.assert_status(run, FAILED)
        self.assertEqual((target["ok"], target["attempts"]), (False, 1))
        self.assertIsNotNone(target["error"])
        self.assertEqual([sequence for _, sequence, _ in blocks], [0, 1])

        # With one retry, the upload starts again from block 0 in a new session.
        run, target, last, blocks = load(2, "--retries", "1", "--timeout", "1")
        self.assert_status(run, OK)
        self.assertEqual((target["ok"], target["code"], target["attempts"]), (True, 8001, 2))
        self.assertEqual(last, summary(1, 0, 1))
        self.assertEqual([sequence for _, sequence, _ in blocks], [0, 1, 0, 1, 2])
        self.assertEqual(len({session for session, _, _ in blocks[:2]}), 1)
        self.assertNotEqual(blocks[0][0], blocks[2][0])
        self.assertEqual(b"".join(part for _, _, part in blocks[2:]), data)
        self.assertEqual(self.image_file(2).read_bytes(), data)

        # The last block answered 8000: the receiver did not confirm.
        self.write_file("even.bin", image(2048, seed=5))
        run, target, _, blocks = load(3, name="even.bin")
        self.assert_status(run, FAILED)
        self.assertEqual((target["ok"], target["code"]), (False, 8000))
        self.assertEqual(len(blocks), 2)

        for expected, status in (("APP 9.9", FAILED), (LOADED, OK)):
            with self.subTest(expected=expected):
                run, target, _, _ = load(2, "--expect-version", expected)
                self.assert_status(run, status)
                self.assertEqual((target["ok"], target["application_after"]),
                                 (status == OK, LOADED))


if __name__ == "__main__":
    unittest.main()
