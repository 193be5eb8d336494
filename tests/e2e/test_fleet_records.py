"""ktu-fleet's record of a load that does not end as planned: stopped by a
signal, killed, writing to a closed pipe or a full device, or logging to a
disk that fills up."""

import hashlib
import signal
import subprocess
import unittest

import harness
from fleet import FAILED, OK, FleetTestCase, summary
from harness import PORT_LOAD_BLOCK, image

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
                self.assertEqual(events(records), [("start", rx1, None), ("end", rx1, False)])
                self.assertEqual(records[1]["error"], "interrupted")
                target, last = run.objects()
                self.assertEqual((target["mac"], target["ok"], target["error"]),
                                 (rx1, False, "interrupted"))
                self.assertEqual(last, summary(0, 1))
                self.assertIn(f"ktu-fleet: interrupted: {rx1} may hold part of the image; load it "
                              f"again with 'ktu-fleet load fw.bin --mac {rx1}'", run.stderr)

        # The reader is gone before the first target's object is written:
        # that target's record is kept, and no other target is worked.
        self.write_file("small.bin", image(1500, seed=32))
        log = self.lan.workdir / "closed.jsonl"
        before = self.blocks_taken()
        status, err = self.run_with_output("| true", "load", "small.bin", "--all", "--listen", "1",
                                           "--json", "--log", log.name)
        self.assertEqual(status, FAILED, err)
        self.assertIn("ktu-fleet: standard output could not be written\n", err)
        records = harness.json_lines(log.read_text())
        self.assertEqual([(e, ok) for e, _, ok in events(records)], [("start", None), ("end", True)])
        self.assertEqual(sorted(b - a for a, b in zip(before, self.blocks_taken())), [0, 0, 2])

        for arguments in (["list", "--listen", "1", "--json"], ["--version"]):
            with self.subTest(full=arguments[0]):
                status, err = self.run_with_output("> /dev/full", *arguments)
                self.assertEqual(status, FAILED, err)
                self.assertIn("ktu-fleet: standard output could not be written\n", err)


class FullLogTest(FleetTestCase):
    def test_a_record_that_does_not_fit_is_cut_back_and_the_next_run_appends_whole(self):
        self.start_receivers()
        self.write_file("fw.bin", image(1500, seed=33))
        mac = self.rx[0].mac
        # One page of the small file system holds the earlier records and
        # 40 bytes more: the next record is written in part, then the disk
        # is full.
        earlier = '{"earlier":true}\n'
        earlier = earlier * 3 + '{"padding":"' + "x" * (4096 - 40 - 3 * len(earlier) - 15) + '"}\n'
        (self.lan.workdir / "earlier.jsonl").write_text(earlier)
        fleet = harness.FLEET
        script = f"""
            set -e
            mount -t tmpfs -o size=64k tmpfs small
            cp earlier.jsonl small/audit.jsonl
            cat /dev/zero > small/filler 2>/dev/null || true
            run() {{ "$@" "{fleet}" load fw.bin --mac {mac} --listen 1 --json \\
                --log small/audit.jsonl; }}
            status=0; run > full.out 2> full.err || status=$?; echo $status > full.status
            cp small/audit.jsonl full.jsonl
            rm small/filler
            status=0; run > freed.out 2> freed.err || status=$?; echo $status > freed.status
            cp small/audit.jsonl freed.jsonl
        """
        (self.lan.workdir / "small").mkdir()
        self.lan.run("pc", "unshare", "--mount", "--propagation", "private", "sh", "-c",
                     f"cd {self.lan.workdir} && {script}", timeout=90)

        def read(name):
            return (self.lan.workdir / name).read_text()

        # Full: nothing of the record is left, nothing was sent, and the
        # summary counts the target that the status fails.
        self.assertEqual(int(read("full.status")), FAILED, read("full.err"))
        self.assertEqual(read("full.jsonl"), earlier)
        self.assertIn("No space left on device", read("full.err"))
        objects = harness.json_lines(read("full.out"))
        self.assertEqual(objects[-1], summary(0, 1))
        self.assertIn("nothing sent", objects[0]["error"])

        # Freed: this run's records follow the earlier ones, each whole.
        self.assertEqual(int(read("freed.status")), OK, read("freed.err"))
        text = read("freed.jsonl")
        self.assertTrue(text.startswith(earlier), text)
        records = harness.json_lines(text[len(earlier):])
        self.assertEqual(events(records), [("start", mac, None), ("end", mac, True)])
        self.assertEqual(harness.json_lines(read("freed.out"))[-1], summary(1, 0))
        # The blocks of one upload, the freed run's: the full one sent none.
        self.assertEqual(len(self.sims[0].datagrams("rx", PORT_LOAD_BLOCK)), 2)


if __name__ == "__main__":
    unittest.main()
