"""Uploads typed back to back, over a link that delays, jitters and
duplicates every frame both ways: no upload ends in " Download complete."
unless the receiver took that image whole. Where a reply came that answered
no block, ktu says the image may be incomplete."""

import sys
import unittest

from harness import BANNER, COMPLETE, LONG, PROMPT, LanTestCase, Receiver, image, status_text

DELAY_MS, JITTER_MS, DUPLICATE_PERCENT = 20, 60, 20
OUT_OF_STEP = " Replies out of step with the blocks: the image may be incomplete; load it again.\n"
# Two images of each pair, typed on one line. No size is a multiple of 1024:
# the simulator answers 8001 only to a short last block.
PAIRS = [(2500, 3000), (1025, 4097), (3000, 1500), (6100, 2049), (1, 5000), (4095, 4095),
         (2049, 7000), (5500, 300)]


class DelayedLinkTest(LanTestCase):
    def test_back_to_back_uploads_end_complete_only_when_whole(self):
        self.lan.filter_link("pc", DELAY_MS, JITTER_MS, DUPLICATE_PERCENT)
        images = self.lan.workdir / "images"
        images.mkdir()
        receiver = Receiver("10.77.0.10")
        ktu = self.lan.start_ktu()
        # One report: later ones would only pass through the uploads.
        sim = self.lan.start_sim(receiver, "--status-count", "1", "--images-folder", str(images))
        ktu.expect(BANNER + status_text(receiver) + PROMPT, timeout=LONG)

        outcomes = {"complete and whole": 0, "falsely complete": 0, "out of step": 0,
                    "failed": 0}
        for n, sizes in enumerate(PAIRS):
            pair = [image(size, seed=100 + 2 * n + k) for k, size in enumerate(sizes)]
            for k, data in enumerate(pair):
                self.write_file(f"{'AB'[k]}{n}.bin", data)
            ktu.send(f"load A{n}.bin load B{n}.bin\n")
            shown = [ktu.read_until(PROMPT, timeout=2 * LONG) for _ in pair]
            # Every image the receiver took whole, whenever it took it.
            held = [path.read_bytes() for path in images.iterdir()]
            for k, (data, text) in enumerate(zip(pair, shown)):
                with self.subTest(pair=n, upload="AB"[k]):
                    if text.endswith(COMPLETE + PROMPT):
                        whole = data in held
                        outcomes["complete and whole" if whole else "falsely complete"] += 1
                        self.assertTrue(whole, f"{text!r}; wire log {sim.log_path}")
                    elif text.endswith(OUT_OF_STEP + PROMPT):
                        outcomes["out of step"] += 1
                    else:
                        outcomes["failed"] += 1
        self.finish(ktu)
        print(f"\n[delayed link, {2 * len(PAIRS)} uploads: {outcomes}]", file=sys.stderr)
        self.assertEqual(outcomes["falsely complete"], 0)
        self.assertGreater(outcomes["complete and whole"], 0, "the link lets uploads through")


if __name__ == "__main__":
    unittest.main()
