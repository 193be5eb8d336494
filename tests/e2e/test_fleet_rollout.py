"""ktu-fleet load's rollout guards, with a receiver that never answers a
block: with --canary the first targets are proved before any other
begins, and --max-failures begins none once that many have failed. Every
target left has its record, "not begun" with the reason, in the output
and in the log, and nothing reaches it."""

import unittest

import harness
from fleet import FAILED, LOAD_KEYS, LOAD_LOG_KEYS, FleetTestCase, summary
from harness import PORT_LOAD_BLOCK, image


class RolloutGuardTest(FleetTestCase):
    def test_a_failed_canary_or_the_failures_allowed_begin_no_further_target(self):
        # rx1, the first target, never answers a block: the image, as far
        # as it shows, is bad.
        self.start_receivers(each={"rx1": ("--silent", str(PORT_LOAD_BLOCK))})
        self.write_file("fw.bin", image(2 * 1024 + 100, seed=61))
        macs = ",".join(r.mac for r in self.rx)
        cases = [
            (("--canary", "1"), "not begun: a canary failed",
             "ktu-fleet: a canary failed: 2 receivers not begun"),
            (("--canary", "2", "--parallel", "3"), None, None),
            (("--max-failures", "1"), "not begun: 1 target failed already",
             "ktu-fleet: 1 target failed: 2 receivers not begun"),
        ]
        for n, (guard, reason, said) in enumerate(cases):
            with self.subTest(guard=guard):
                log = self.lan.workdir / f"audit-{n}.jsonl"
                for k in range(1, 4):
                    self.image_file(k).unlink(missing_ok=True)
                run = self.fleet("load", "fw.bin", "--mac", macs, *guard, "--timeout", "1",
                                 "--listen", "2", "--json", "--log", log.name)
                self.assert_status(run, FAILED)
                *ended, last = run.objects()
                # At once, the results come as the targets end.
                by_mac = {t["mac"]: t for t in ended}
                self.assertCountEqual(by_mac, [r.mac for r in self.rx], run)
                targets = [by_mac[r.mac] for r in self.rx]
                for target in targets:
                    self.assertCountEqual(target, LOAD_KEYS)
                self.assertFalse(targets[0]["ok"], run)
                self.assertRegex(targets[0]["error"], r"^block 1: no reply in 1 s", run)
                records = harness.json_lines(log.read_text())
                for record in records:
                    if record["event"] == "end":
                        self.assertCountEqual(record, LOAD_LOG_KEYS)
                if reason is None:
                    # Two canaries at once: rx2 is proved beside rx1, and rx3,
                    # after them, is not begun as rx1 failed.
                    self.assertTrue(targets[1]["ok"], run)
                    self.assertEqual(targets[2]["error"], "not begun: a canary failed", run)
                    self.assertEqual(last, {**summary(1, 2, 2), "retried_alone": 0,
                                            "not_begun": 1})
                    self.assertIn("ktu-fleet: a canary failed: 1 receiver not begun\n", run.stderr)
                    self.assertFalse(self.image_file(3).exists())
                    self.assertEqual([(r["mac"], r["event"]) for r in records
                                      if r["mac"] == self.rx[2].mac], [(self.rx[2].mac, "end")])
                    continue
                self.assertEqual(last, {**summary(0, 3, 1), "not_begun": 2})
                for receiver, target in zip(self.rx[1:], targets[1:]):
                    self.assertEqual((target["ok"], target["error"], target["changed"],
                                      target["attempts"]), (False, reason, False, 0), run)
                    # Nothing reached it, and the log has its end alone.
                    mine = [r for r in records if r["mac"] == receiver.mac]
                    self.assertEqual([(r["event"], r["changed"]) for r in mine], [("end", False)])
                self.assertFalse(self.image_file(2).exists())
                self.assertFalse(self.image_file(3).exists())
                self.assertIn(said + "\n", run.stderr)
                self.assertIn("\n0 ok, 3 failed, 2 not begun\n", run.stderr)


if __name__ == "__main__":
    unittest.main()
