"""ktu-fleet's record of a load that does not end as planned: stopped by a
signal, killed, writing to a closed pipe or a full device, or logging to a
disk that fills up."""

import hashlib
import json
import signal
import socket
import subprocess
import unittest

import harness
from fleet import FAILED, OK, FleetTestCase, summary
from harness import PORT_LOAD_BLOCK, image, wait_until

# 20 blocks, each reply 100 ms late: a load that a signal meets half way.
SLOW_BLOCKS = 20
SLOW_REPLY_MS = 100


def events(records):
    """Each record as (event, mac, ok): ok is None for a start."""
    return [(r["event"], r["mac"], r.get("ok")) for r in records]


class InterruptedLoadTest(FleetTestCase):
    def run_with_output(self, redirection, *arguments):
        """ktu-fleet with its standard output sent as `redirection` says, in
        bash: its own status, whatever reads the pipe."""
        command = [*self.lan.ktu_command(program=harness.FLEET), *arguments]
        process = self.lan.spawn("pc", ["bash", "-c", f'set -o pipefail; "$@" {redirection}', "-",
                                        *command], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 cwd=self.lan.workdir)
        try:
            _, err = process.communicate(timeout=90)
        finally:
            self.lan.forget(process)
        return process.returncode, harness.normalise_output(err).decode(errors="replace")

    def blocks_taken(self):
        return [len(sim.datagrams("rx", PORT_LOAD_BLOCK)) for sim in self.sims]

    def test_a_load_stopped_killed_or_writing_nowhere_leaves_its_record(self):
        self.start_receivers(each={"rx1": ["--delay-ms", str(SLOW_REPLY_MS)]})
        data = image(SLOW_BLOCKS * 1024 - 100, seed=31)
        self.write_file("fw.bin", data)
        rx1, rx2 = self.rx[0].mac, self.rx[1].mac
        # Windows has no SIGTERM: there Ctrl-Break and the console's closing
        # ask for the same stop, and Wine delivers neither to a program.
        rows = [(signal.SIGINT, 130), (signal.SIGKILL, -signal.SIGKILL)]
        if harness.TARGET != "windows":
            rows.insert(1, (signal.SIGTERM, 143))
        for number, status in rows:
            with self.subTest(signal=number.name):
                log = self.lan.workdir / f"{number.name}.jsonl"
                before = self.blocks_taken()
                fleet = self.lan.start_fleet("load", "fw.bin", "--mac", f"{rx1},{rx2}",
                                             "--listen", "1", "--json", "--log", log.name)
                taken = self.sims[0].wait_for_datagrams("rx", PORT_LOAD_BLOCK, before[0] + 3,
                                                        timeout=30)
                fleet.process.send_signal(number)
                run = fleet.finish()
                self.assert_status(run, status)
                after = self.blocks_taken()
                # The block in flight is answered, and no other goes.
                self.assertLessEqual(after[0], len(taken) + 1, run)
                self.assertEqual(after[1], before[1], run)
                records = harness.json_lines(log.read_text())
                self.assertEqual((records[0]["image"], records[0]["image_sha256"]),
                                 ("fw.bin", hashlib.sha256(data).hexdigest()))
                if number == signal.SIGKILL:
                    # Nothing but the start is left: it names the receiver.
                    self.assertEqual(events(records), [("start", rx1, None)])
                    continue
                # rx2, never begun, has its end record too, and nothing sent.
                self.assertEqual(events(records), [("start", rx1, None), ("end", rx1, False),
                                                   ("end", rx2, False)])
                self.assertEqual(records[1]["error"], "interrupted")
                self.assertEqual((records[2]["error"], records[2]["changed"]),
                                 ("not begun: the campaign was stopped", False))
                target, waiting, last = run.objects()
                self.assertEqual((target["mac"], target["ok"], target["error"]),
                                 (rx1, False, "interrupted"))
                self.assertEqual((waiting["mac"], waiting["ok"], waiting["error"]),
                                 (rx2, False, "not begun: the campaign was stopped"))
                self.assertEqual(last, {**summary(0, 2, 1), "not_begun": 1})
                self.assertIn(f"ktu-fleet: interrupted: {rx1} may hold part of the image; load it "
                              f"again with 'ktu-fleet load fw.bin --mac {rx1}'", run.stderr)

        # At the question nothing is being sent: the stop is at once, and
        # the erase never goes.
        marks = self.marks()
        fleet = self.lan.start_fleet("erase", "--mac", self.rx[2].mac, "--listen", "1",
                                     answer="")
        wait_until(lambda: harness.FLEET_QUESTION_END in fleet.stderr_so_far(), 30, "the question")
        fleet.process.send_signal(signal.SIGINT)
        run = fleet.finish()
        self.assert_status(run, 130)
        self.assertEqual(self.selections(self.traffic_since(marks)[1]), [], run)

        # The reader is gone before the first target's object is written,
        # which is once its proof is in, with the upload's last look or
        # while a later target uploads: the targets begun by then keep both
        # records, each loaded whole, no other target is worked, and each
        # of those has its end record, as not begun.
        self.write_file("small.bin", image(1500, seed=32))
        log = self.lan.workdir / "closed.jsonl"
        before = self.blocks_taken()
        status, err = self.run_with_output("| true", "load", "small.bin", "--all", "--listen", "1",
                                           "--json", "--log", log.name)
        self.assertEqual(status, FAILED, err)
        self.assertIn("ktu-fleet: standard output could not be written\n", err)
        records = events(harness.json_lines(log.read_text()))
        begun = [mac for event, mac, _ in records if event == "start"]
        ended = [(mac, ok) for event, mac, ok in records if event == "end"]
        self.assertEqual(ended[:len(begun)], [(mac, True) for mac in begun])
        self.assertCountEqual(ended[len(begun):],
                              [(r.mac, False) for r in self.rx if r.mac not in begun])
        self.assertTrue(begun, records)
        taken = {r.mac: b - a for r, a, b in zip(self.rx, before, self.blocks_taken())}
        self.assertEqual(taken, {r.mac: 2 if r.mac in begun else 0 for r in self.rx})

        for arguments in (["list", "--listen", "1", "--json"], ["--version"]):
            with self.subTest(full=arguments[0]):
                status, err = self.run_with_output("> /dev/full", *arguments)
                self.assertEqual(status, FAILED, err)
                self.assertIn("ktu-fleet: standard output could not be written\n", err)


class FullLogTest(FleetTestCase):
    def test_records_that_do_not_fit_are_cut_back_and_the_next_run_appends_whole(self):
        self.start_receivers()
        data = image(1500, seed=33)
        self.write_file("fw.bin", data)
        mac = self.rx[0].mac
        # The start record, as long as the program writes it.
        start = json.dumps({"time": "2026-12-17T01:02:03Z", "host": socket.gethostname(),
                            "event": "start", "mac": mac, "address": self.rx[0].ip,
                            "operation": "load", "image": "fw.bin", "image_bytes": len(data),
                            "image_sha256": hashlib.sha256(data).hexdigest()},
                           separators=(",", ":")) + "\n"
        # One page of the small file system holds the earlier records and
        # room for a start record and 50 bytes, the rest of it is filled:
        # the first run's end record, then the second run's start record,
        # are written in part before the disk is full.
        earlier = '{"earlier":true}\n' * 3
        earlier += '{"padding":"' + "x" * (4096 - len(start) - 50 - len(earlier) - 15) + '"}\n'
        (self.lan.workdir / "earlier.jsonl").write_text(earlier)
        script = f"""
            set -e
            mount -t tmpfs -o size=64k tmpfs small
            cp earlier.jsonl small/audit.jsonl
            cat /dev/zero > small/filler 2>/dev/null || true
            run() {{
                status=0
                "{harness.FLEET}" load fw.bin --mac {mac} --listen 1 --json \\
                    --log small/audit.jsonl > $1.out 2> $1.err || status=$?
                echo $status > $1.status
                cp small/audit.jsonl $1.jsonl
            }}
            run room-for-the-start
            run full
            rm small/filler
            run freed
        """
        (self.lan.workdir / "small").mkdir()
        self.lan.run("pc", "unshare", "--mount", "--propagation", "private", "sh", "-c",
                     f"cd {self.lan.workdir} && {script}", timeout=90)

        def read(name):
            return (self.lan.workdir / name).read_text()

        def records(name):
            text = read(f"{name}.jsonl")
            self.assertTrue(text.startswith(earlier), text)
            return harness.json_lines(text[len(earlier):])

        # Room for the start only: the load is done, but its end record is
        # cut back, and the target that the status fails is counted failed.
        name = "room-for-the-start"
        self.assertEqual(int(read(f"{name}.status")), FAILED, read(f"{name}.err"))
        self.assertEqual(events(records(name)), [("start", mac, None)])
        target, last = harness.json_lines(read(f"{name}.out"))
        self.assertEqual((target["ok"], target["code"]), (False, 8001))
        self.assertIn("No space left on device", target["error"])
        self.assertEqual(last, summary(0, 1, 1))

        # Full: the start record is cut back, and nothing is sent.
        self.assertEqual(int(read("full.status")), FAILED, read("full.err"))
        self.assertEqual(read("full.jsonl"), read(f"{name}.jsonl"))
        target, last = harness.json_lines(read("full.out"))
        self.assertIn("nothing sent", target["error"])
        self.assertEqual(last, summary(0, 1, 0))

        # Freed: this run's records follow the earlier ones, each whole.
        self.assertEqual(int(read("freed.status")), OK, read("freed.err"))
        self.assertEqual(events(records("freed")),
                         [("start", mac, None), ("start", mac, None), ("end", mac, True)])
        self.assertEqual(harness.json_lines(read("freed.out"))[-1], summary(1, 0, 1))
        # Two uploads of two blocks, the first run's and this one's: the full
        # run sent none.
        self.assertEqual(len(self.sims[0].datagrams("rx", PORT_LOAD_BLOCK)), 4)


if __name__ == "__main__":
    unittest.main()
