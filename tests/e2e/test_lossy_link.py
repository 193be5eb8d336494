"""Uploads over a link that loses and duplicates the PC's datagrams: no
upload may end in " Download complete." unless the receiver holds the whole
image."""

import sys
import unittest

from harness import (BANNER, COMPLETE, LOADING, LONG, PROMPT, LanTestCase, Receiver, image,
                     status_text)
UPLOADS = 20
SIZE = 8193  # nine blocks, the last one short
DROP, DUPLICATE, SEED = 0.05, 0.10, 41


class LossyLinkTest(LanTestCase):
    relay = True

    def test_no_upload_is_reported_whole_that_is_not(self):
        stats = self.lan.start_relay(DROP, DUPLICATE, SEED)
        image_file = self.lan.workdir / "collected.img"
        receiver = Receiver("10.77.0.10")
        ktu = self.lan.start_ktu()
        # One report only: later ones would each start the wait for a lost
        # block's reply again.
        self.lan.start_sim(receiver, "--status-count", "1", "--image-file", str(image_file))
        # The selection message may be lost on this link; nothing waits for it.
        ktu.expect(BANNER + status_text(receiver) + PROMPT)

        success = LOADING + "." * (SIZE // 1024) + COMPLETE + PROMPT
        outcomes = {"falsely complete": 0, "failed honestly": 0, "complete and whole": 0,
                    "mispaired": 0}
        for n in range(UPLOADS):
            data = image(SIZE, seed=n)
            self.write_file(f"fw{n}.bin", data)
            ktu.send(f"load fw{n}.bin\n")
            shown = ktu.read_until(PROMPT, timeout=2 * LONG)
            whole = image_file.exists() and image_file.read_bytes() == data
            if shown.endswith(COMPLETE + PROMPT):
                outcomes["complete and whole" if whole else "falsely complete"] += 1
            else:
                outcomes["failed honestly"] += 1
            # A verdict or a dot that answered another block than its own.
            if shown != success and (COMPLETE in shown or shown.count(".") > SIZE // 1024):
                outcomes["mispaired"] += 1
        self.finish(ktu)

        counts = stats.read_text().splitlines()[-1]
        print(f"\n[lossy link, {UPLOADS} uploads: {outcomes}; relay {counts}]", file=sys.stderr)
        self.assertEqual(outcomes["falsely complete"], 0)
        # The link did what it is there for: some uploads failed, some did not.
        self.assertGreater(outcomes["failed honestly"], 0)
        self.assertGreater(outcomes["complete and whole"], 0)


if __name__ == "__main__":
    unittest.main()
