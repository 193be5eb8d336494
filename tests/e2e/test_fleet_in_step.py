"""ktu-fleet load --parallel to receivers that send every reply twice and
take blocks out of order: a reply that answers no block fails the attempt,
which starts again under a new session, and no target is ok whose receiver
does not hold the image byte for byte."""

import sys
import unittest

from fleet import LOADED, FleetTestCase
from harness import Receiver, host_address, image

TARGETS = 6
SIZE = 6100  # five full blocks and a short one


class RepliesInStepTest(FleetTestCase):
    receivers = TARGETS

    def test_no_target_is_ok_without_the_whole_image(self):
        rx = [Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-00-{n:02x}",
                       application="APP 3.3.0") for n in range(1, TARGETS + 1)]
        self.start_receivers("--duplicate-replies", "--lenient-sequence", receivers=rx)
        data = image(SIZE, seed=39)
        self.write_file("fw.bin", data)
        macs = ",".join(r.mac for r in rx)
        outcomes = {"ok and whole": 0, "falsely ok": 0, "failed": 0, "retried": 0}
        for run_number in range(2):
            for n in range(1, TARGETS + 1):
                self.image_file(n).unlink(missing_ok=True)
            run = self.fleet("load", "fw.bin", "--mac", macs, "--parallel", str(TARGETS),
                             "--retries", "3", "--listen", "2", "--expect-version", LOADED,
                             "--json")
            *targets, last = run.objects()
            self.assertEqual(last["type"], "summary", run)
            for target in targets:
                n = [r.mac for r in rx].index(target["mac"]) + 1
                held = self.image_file(n).read_bytes() if self.image_file(n).exists() else b""
                with self.subTest(run=run_number, target=target["mac"]):
                    outcomes["retried"] += target["attempts"] > 1
                    if target["ok"]:
                        outcomes["ok and whole" if held == data else "falsely ok"] += 1
                        self.assertEqual(len(held), len(data), run)
                        self.assertEqual(held, data, run)
                    else:
                        outcomes["failed"] += 1
                        self.assertIsNotNone(target["error"], target)
        print(f"\n[duplicated replies, {2 * TARGETS} targets: {outcomes}]", file=sys.stderr)
        self.assertEqual(outcomes["falsely ok"], 0)


if __name__ == "__main__":
    unittest.main()
