"""Firmware upload: what reaches the receiver, the files the tool refuses,
and how the receiver's replies steer an upload."""

import unittest

from harness import (COMPLETE, LOADING, LONG, PORT_LOAD_BLOCK, PROMPT, Q41_TIMEOUT,
                     TIMEOUT_10060, LanTestCase, image)


def marks_for(size):
    """What a receiver that answers 8000, and 8001 to a short last block,
    makes the tool print."""
    full, rest = divmod(size, 1024)
    return "." * full + (COMPLETE if rest else "")


class LoadTest(LanTestCase):
    def start_with_image_file(self, *options):
        self.image_file = self.lan.workdir / "collected.img"
        return self.start(None, "--image-file", str(self.image_file), *options)

    def blocks_since(self, sim, count_before):
        return sim.datagrams("rx", PORT_LOAD_BLOCK)[count_before:]

    def assert_clean_upload(self, sim, blocks, data):
        """Blocks of 1024 bytes but the last, one session, sequence from 0."""
        sessions = {b.payload[0:2] for b in blocks}
        self.assertEqual(len(sessions), 1)
        self.assertLessEqual(int.from_bytes(sessions.pop(), "big"), 32767)
        self.assertEqual([int.from_bytes(b.payload[2:4], "big") for b in blocks],
                         list(range(len(blocks))))
        for block in blocks:
            data_length = len(block.payload) - 6
            self.assertEqual(int.from_bytes(block.payload[4:6], "big"), data_length // 2)
        self.assertEqual(b"".join(b.payload[6:] for b in blocks), data)
        self.assertTrue(all(len(b.payload) == 1030 for b in blocks[:-1]))
        self.assertEqual(sim.notes("block-refused") + sim.notes("session-changed") +
                         sim.notes("sequence-gap") +
                         sim.notes("malformed"), [])

    def test_images_reach_the_receiver_intact(self):
        ktu, sim = self.start_with_image_file()
        for size in (0, 1025, 3072, 65535):
            with self.subTest(size=size):
                data = image(size, seed=size)
                self.write_file(f"fw{size}.bin", data)
                before = len(sim.datagrams("rx", PORT_LOAD_BLOCK))
                ktu.send(f"load fw{size}.bin\n")
                ktu.expect(LOADING + marks_for(size) + PROMPT, timeout=LONG)
                blocks = self.blocks_since(sim, before)
                self.assertEqual(len(blocks), -(-size // 1024))
                if size == 0:
                    self.assertFalse(self.image_file.exists())
                    continue
                self.assert_clean_upload(sim, blocks, data)
                self.assertEqual(self.image_file.read_bytes(), data)
        self.finish(ktu)

    def test_files_the_tool_refuses_send_nothing(self):
        ktu, sim = self.start_with_image_file()
        self.write_file("big.bin", image(65536, seed=1))
        self.write_file("image.BIN", image(10, seed=2))
        refusals = [
            ("big.bin", "Error reading file: big.bin\n"),
            ("image.BIN", "Invalid file type: image.BIN\n"),
            ("missing.bin", "Can't open: missing.bin\n"),
            ("missing.BIN", "Can't open: missing.BIN\n"),
        ]
        for name, message in refusals:
            with self.subTest(name=name):
                ktu.send(f"load {name}\n")
                ktu.expect(message + PROMPT)
        self.assertEqual(sim.datagrams("rx", PORT_LOAD_BLOCK), [])

        # ".bin" may stand anywhere in the name.
        data = image(1025, seed=3)
        self.write_file("fw.bin.old", data)
        ktu.send("load\nfw.bin.old\n")
        ktu.expect(LOADING + "." + COMPLETE + PROMPT)
        self.assertEqual(self.image_file.read_bytes(), data)
        self.finish(ktu)

    def test_reply_codes_steer_the_upload(self):
        # Uploads of a three-block image, one after the other; each row
        # scripts the receiver's replies to that upload's blocks.
        rows = [
            ([8000, 8003], "." + " Download failed: 8003\n"),
            ([8013], " Download failed: 8013\n"),
            ([7999], " Uknown message reply: 7999\n"),
            ([8000, 8007], "." + " Uknown message reply: 8007\n"),
            ([8001, 8000, 8000], COMPLETE + ".."),
            ([8000, 8000, 8001], ".." + COMPLETE),
        ]
        codes = ",".join(str(code) for row in rows for code in row[0])
        ktu, sim = self.start(None, "--replies", f"{PORT_LOAD_BLOCK}={codes}")
        data = image(3072, seed=4)
        self.write_file("three.bin", data)
        for replies, marks in rows:
            with self.subTest(replies=replies):
                before = len(sim.datagrams("rx", PORT_LOAD_BLOCK))
                ktu.send("load three.bin\n")
                ktu.expect(LOADING + marks + PROMPT)
                blocks = self.blocks_since(sim, before)
                self.assertEqual(len(blocks), len(replies), "blocks sent")
                if len(blocks) == 3:
                    self.assert_clean_upload(sim, blocks, data)
        self.finish(ktu)

    def test_receiver_silent_at_the_third_block(self):
        # One report only, so that nothing at all arrives while the tool waits.
        ktu, sim = self.start(None, "--silent-after-blocks", "2", "--status-count", "1")
        self.write_file("three.bin", image(3072, seed=5))
        ktu.send("load three.bin\n")
        ktu.expect(LOADING + ".." + TIMEOUT_10060 + Q41_TIMEOUT + PROMPT, timeout=LONG)
        self.assertEqual(len(sim.datagrams("rx", PORT_LOAD_BLOCK)), 3)
        self.assertEqual(len(sim.datagrams("tx", PORT_LOAD_BLOCK)), 2)
        self.finish(ktu)


if __name__ == "__main__":
    unittest.main()
