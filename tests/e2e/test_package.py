"""The Debian package: unpacked with dpkg-deb, its ktu and q41sim work on the
test LAN, and its manual pages render."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BANNER, PROMPT, LanTestCase, Receiver, host_address, status_text

# What the package must hold, relative to its root; nothing else but the
# folders above these.
FILES = [
    "usr/bin/ktu",
    "usr/bin/ktu-fleet",
    "usr/bin/q41sim",
    "usr/share/bash-completion/completions/ktu-fleet",
    "usr/share/doc/ktu/README.md",
    "usr/share/doc/ktu/changelog.gz",
    "usr/share/doc/ktu/copyright",
    "usr/share/lintian/overrides/ktu",
    "usr/share/man/man1/ktu-fleet.1.gz",
    "usr/share/man/man1/ktu.1.gz",
    "usr/share/man/man1/q41sim.1.gz",
]


def elf_sections(path):
    """Names of the ELF section headers of a 64-bit little-endian file."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, path
    shoff = int.from_bytes(data[0x28:0x30], "little")
    entsize = int.from_bytes(data[0x3A:0x3C], "little")
    count = int.from_bytes(data[0x3C:0x3E], "little")
    names_index = int.from_bytes(data[0x3E:0x40], "little")

    def header(i):
        at = shoff + i * entsize
        return (int.from_bytes(data[at:at + 4], "little"),
                int.from_bytes(data[at + 0x18:at + 0x20], "little"))

    names_offset = header(names_index)[1]
    sections = set()
    for i in range(count):
        name = header(i)[0]
        end = data.index(b"\0", names_offset + name)
        sections.add(data[names_offset + name:end].decode())
    return sections


class PackageTest(LanTestCase):
    @classmethod
    def setUpClass(cls):
        if not harness.DEB:
            raise unittest.SkipTest("no --deb given")
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="ktu-deb-"))
        subprocess.run(["dpkg-deb", "-x", harness.DEB, str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_contents_and_control_fields(self):
        found = sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*")
                       if not p.is_dir())
        self.assertEqual(found, FILES)
        for program in ("ktu", "ktu-fleet", "q41sim"):
            path = self.root / "usr/bin" / program
            with self.subTest(program=program):
                self.assertTrue(os.access(path, os.X_OK))
                sections = elf_sections(path)
                self.assertFalse(sections & {".symtab", ".debug_info", ".debug_line"},
                                 "not stripped")
        fields = {}
        for name in ("Package", "Section", "Priority", "Depends", "Description"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", harness.DEB, name],
                                          capture_output=True, text=True, check=True).stdout
        self.assertEqual(fields["Package"].strip(), "ktu")
        self.assertEqual(fields["Section"].strip(), "net")
        self.assertEqual(fields["Priority"].strip(), "optional")
        # Found by dpkg-shlibdeps in the binaries, with versions.
        self.assertRegex(fields["Depends"], r"\blibc6 \(>= [0-9.]+\)")
        self.assertIn("Q41", fields["Description"])

    def test_unpacked_tool_shows_the_receiver_status(self):
        receiver = Receiver(host_address("rx1"))
        ktu = self.lan.start_ktu(program=str(self.root / "usr/bin/ktu"))
        self.lan.start_sim(receiver, "--interval-ms", "300",
                           program=str(self.root / "usr/bin/q41sim"))
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        ktu.send("status\n")
        ktu.expect(status_text(receiver) + PROMPT)
        self.finish(ktu)

    def test_manual_pages_render_without_warnings(self):
        rows = [("ktu.1.gz", "ktu [-\u2014] maintain a Q41 network receiver"),
                ("q41sim.1.gz", "q41sim [-\u2014] simulated Q41 receiver"),
                ("ktu-fleet.1.gz",
                 "ktu-fleet [-\u2014] find and maintain the Q41 receivers on a segment")]
        environment = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
        for page, name_line in rows:
            with self.subTest(page=page):
                shown = subprocess.run(
                    ["man", "--warnings", "-P", "cat", "-l",
                     str(self.root / "usr/share/man/man1" / page)],
                    capture_output=True, text=True, env=environment, timeout=60)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "")
                text = " ".join(shown.stdout.split())
                self.assertRegex(text, name_line)
                self.assertIn("EXIT STATUS", text)


if __name__ == "__main__":
    unittest.main()
