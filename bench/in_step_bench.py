"""The figures of "complete" and "ok" said of images not sent, run by
bench/in-step-bench.sh through tests/e2e/run.py (not a CI test):

- ktu: KTU_BENCH_RUNS runs (default 200) of two uploads typed on one line,
  `load A.bin load B.bin`, over a link that delays frames 20 ms, give or
  take 60 ms, and duplicates 20 % of them, both ways. A run is wrong when
  either upload ends in " Download complete." alone while the receiver
  never took that image whole.
- ktu-fleet: KTU_BENCH_TARGETS receivers (default 30) that send every reply
  twice and take blocks out of order, loaded with --parallel 6. A target
  is falsely ok when its record says ok and its receiver does not hold the
  image byte for byte.

Each prints one line of figures; the wire logs of every wrong run are kept
under KTU_BENCH_KEEP (a folder), when given."""

import os
import pathlib
import shutil
import sys
import unittest

from fleet import LOADED, FleetTestCase
from harness import (BANNER, COMPLETE, LONG, PROMPT, LanTestCase, Receiver, host_address, image,
                     status_text)

LABEL = os.environ.get("KTU_BENCH_LABEL", "")
RUNS = int(os.environ.get("KTU_BENCH_RUNS", "200"))
TARGETS = int(os.environ.get("KTU_BENCH_TARGETS", "30"))
KEEP = os.environ.get("KTU_BENCH_KEEP")


def keep(path, name):
    if KEEP:
        pathlib.Path(KEEP).mkdir(parents=True, exist_ok=True)
        shutil.copy(path, pathlib.Path(KEEP) / name)


class KtuWrongComplete(LanTestCase):
    def test_wrong_complete(self):
        self.lan.filter_link("pc", 20, 60, 20)
        images = self.lan.workdir / "images"
        images.mkdir()
        receiver = Receiver("10.77.0.10")
        ktu = self.lan.start_ktu()
        sim = self.lan.start_sim(receiver, "--status-count", "1", "--images-folder", str(images))
        ktu.expect(BANNER + status_text(receiver) + PROMPT, timeout=LONG)
        wrong = complete = 0
        for n in range(RUNS):
            pair = [image(3000, seed=2 * n), image(2500, seed=2 * n + 1)]
            for k, data in enumerate(pair):
                self.write_file(f"{'AB'[k]}{n}.bin", data)
            ktu.send(f"load A{n}.bin load B{n}.bin\n")
            shown = [ktu.read_until(PROMPT, timeout=2 * LONG) for _ in pair]
            held = [path.read_bytes() for path in images.iterdir()]
            said = [text.endswith(COMPLETE + PROMPT) for text in shown]
            complete += sum(said)
            if any(s and data not in held for s, data in zip(said, pair)):
                wrong += 1
                keep(sim.log_path, f"ktu-{LABEL}-run{n}.log")
        self.finish(ktu)
        print(f"\n[{LABEL}] ktu: wrong \"complete\" in {wrong} of {RUNS} runs "
              f"({complete} uploads said complete alone)", file=sys.stderr)


class FleetFalseOk(FleetTestCase):
    receivers = TARGETS

    def test_false_ok(self):
        rx = [Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-01-{n:02x}",
                       application="APP 3.3.0") for n in range(1, TARGETS + 1)]
        self.start_receivers("--duplicate-replies", "--lenient-sequence", receivers=rx)
        data = image(6100, seed=39)
        self.write_file("fw.bin", data)
        run = self.fleet("load", "fw.bin", "--mac", ",".join(r.mac for r in rx), "--parallel", "6",
                         "--retries", "3", "--expect-version", LOADED, "--json",
                         timeout=600)
        *targets, _ = run.objects()
        false_ok = ok = 0
        for target in targets:
            n = [r.mac for r in rx].index(target["mac"]) + 1
            held = self.image_file(n).read_bytes() if self.image_file(n).exists() else b""
            ok += target["ok"]
            if target["ok"] and held != data:
                false_ok += 1
                keep(self.sims[n - 1].log_path, f"fleet-{LABEL}-rx{n}.log")
        print(f"\n[{LABEL}] ktu-fleet: false ok for {false_ok} of {len(targets)} targets "
              f"({ok} ok)", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
