"""A flood of status reports from made-up MACs, 20,000 a second, during a
two-target ktu-fleet load --parallel: both targets, whose own replies and
reports arrive, are loaded and proved; what was dropped of the flood is
said once. (Its memory is bench/flood-bench.sh's figure.)"""

import pathlib
import subprocess
import sys

import harness
from fleet import LOADED, OK, FleetTestCase, three_receivers
from harness import host_address, image

FLOODER = pathlib.Path(__file__).resolve().parent / "flooder.py"
RATE = 20000


class FloodTest(FleetTestCase):
    receivers = 2
    foreign = True

    def test_the_targets_are_loaded_under_a_flood_of_reports(self):
        self.start_receivers(receivers=three_receivers()[:2])
        data = image(30 * 1024 - 100, seed=71)
        self.write_file("fw.bin", data)
        flood = self.lan.spawn("foreign", [sys.executable, str(FLOODER), host_address("pc"),
                                           str(RATE)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(flood.stdout.readline(), "ready\n")
            run = self.lan.run_fleet("load", "fw.bin", "--mac",
                                     ",".join(r.mac for r in self.rx[:2]), "--parallel", "2",
                                     "--listen", "3", "--expect-version", LOADED, "--json")
        finally:
            sent, _ = flood.communicate("", timeout=30)
            self.lan.forget(flood)
        self.assert_status(run, OK)
        # Uploaded at once, the targets end in the order their proofs come.
        *targets, last = run.objects()
        self.assertCountEqual([(t["mac"], t["ok"], t["application_after"]) for t in targets],
                              [(r.mac, True, LOADED) for r in self.rx[:2]], run)
        self.assertEqual((last["ok"], last["failed"]), (2, 0), run)
        for n in (1, 2):
            self.assertEqual(self.image_file(n).read_bytes(), data, f"rx{n}")
        # The flood was more than is kept, and its drop is said once.
        self.assertGreater(int(sent.split()[1]), 4096 * 2, sent)
        warnings = [line for line in run.stderr.splitlines() if "more than 4096" in line]
        self.assertEqual(len(warnings), 1, run)
        self.assertRegex(warnings[0], r"^ktu-fleet: warning: reports from more than 4096 "
                                      r"receivers: \d+ reports of receivers heard after those "
                                      r"were ignored$")
