"""The Debian packages, ktu and q41sim: what each holds and its control
fields, both installed with dpkg into a throwaway root, where the
installed ktu and q41sim work on the test LAN, tshark loads the installed
dissector, the manual pages render, and zsh completes ktu-fleet."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BANNER, PROMPT, LanTestCase, Receiver, host_address, status_text
from test_terminal import Terminal, last_line

# What each package must hold, relative to its root; nothing else but the
# folders above these. The dissector's folder is found from tshark itself.
FILES = {
    "ktu": [
        "usr/bin/ktu",
        "usr/bin/ktu-fleet",
        "usr/share/bash-completion/completions/ktu-fleet",
        "usr/share/doc/ktu/README.md",
        "usr/share/doc/ktu/changelog.gz",
        "usr/share/doc/ktu/guide.html",
        "usr/share/doc/ktu/copyright",
        "usr/share/lintian/overrides/ktu",
        "usr/share/man/man1/ktu-fleet.1.gz",
        "usr/share/man/man1/ktu.1.gz",
        "usr/share/zsh/vendor-completions/_ktu-fleet",
        "{lua_plugins}/q41.lua",
    ],
    "q41sim": [
        "usr/bin/q41sim",
        "usr/share/doc/q41sim/changelog.gz",
        "usr/share/doc/q41sim/copyright",
        "usr/share/man/man1/q41sim.1.gz",
    ],
}

# The control fields that say which package goes on which machine: a
# pattern each must match, and one it must not.
FIELDS = [
    ("ktu", "Recommends", r"^(?=.*\biproute2\b)(?=.*\bbash-completion\b)", None),
    ("ktu", "Suggests", r"^(?=.*\bwireshark\b)(?=.*\bq41sim\b)", None),
    # Found by dpkg-shlibdeps in the binaries, with versions.
    ("ktu", "Depends", r"\blibc6 \(>= [0-9.]+\)", r"lwip"),
    ("q41sim", "Depends", r"\bliblwip0 \(>= [0-9][^)]*\)", None),
    ("q41sim", "Depends", r"\blibc6 \(>= [0-9.]+\)", None),
]


def global_lua_plugins():
    """Where this machine's Wireshark loads Lua plugins for every user, as
    tshark says, without the leading slash."""
    shown = subprocess.run(["tshark", "-G", "folders"], capture_output=True, text=True,
                           check=True).stdout
    for line in shown.splitlines():
        name, _, value = line.partition(":")
        if name.strip() == "Global Lua Plugins":
            return value.strip().lstrip("/")
    raise AssertionError(f"tshark -G folders names no global Lua plugins folder:\n{shown}")


def control_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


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
        if not harness.DEBS:
            raise unittest.SkipTest("no --deb given")
        cls.debs = {control_field(deb, "Package"): deb for deb in harness.DEBS}
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="ktu-deb-"))
        cls.lua_plugins = global_lua_plugins()
        # The throwaway root's dpkg knows what this machine has installed,
        # so that the packages' dependencies are checked as on a real one;
        # its maintainer scripts and triggers stay out of the root.
        cls.root = cls.work / "root"
        admin = cls.root / "var/lib/dpkg"
        for folder in ("updates", "info", "triggers"):
            (admin / folder).mkdir(parents=True)
        shutil.copy("/var/lib/dpkg/status", admin / "status")
        (admin / "available").touch()
        installed = subprocess.run(
            ["dpkg", f"--root={cls.root}", "--log=/dev/null", "--no-triggers",
             "--force-script-chrootless", "--force-not-root", "-i", *sorted(cls.debs.values())],
            capture_output=True, text=True)
        if installed.returncode != 0:
            raise AssertionError(f"dpkg -i into {cls.root} failed:\n{installed.stdout}"
                                 f"{installed.stderr}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_contents_and_control_fields(self):
        self.assertEqual(sorted(self.debs), ["ktu", "q41sim"])
        for package, files in FILES.items():
            with self.subTest(package=package):
                unpacked = self.work / package
                subprocess.run(["dpkg-deb", "-x", self.debs[package], str(unpacked)], check=True)
                found = sorted(str(p.relative_to(unpacked)) for p in unpacked.rglob("*")
                               if not p.is_dir())
                wanted = sorted(f.format(lua_plugins=self.lua_plugins) for f in files)
                self.assertEqual(found, wanted)
                self.assertEqual(control_field(self.debs[package], "Section"), "net")
                self.assertEqual(control_field(self.debs[package], "Priority"), "optional")
                self.assertIn("Q41", control_field(self.debs[package], "Description"))
        for program in ("ktu", "ktu-fleet", "q41sim"):
            path = self.root / "usr/bin" / program
            with self.subTest(program=program):
                self.assertTrue(os.access(path, os.X_OK))
                sections = elf_sections(path)
                self.assertFalse(sections & {".symtab", ".debug_info", ".debug_line"},
                                 "not stripped")
        for package, name, pattern, absent in FIELDS:
            with self.subTest(package=package, field=name):
                value = control_field(self.debs[package], name)
                self.assertRegex(value, pattern)
                if absent:
                    self.assertNotRegex(value, absent)

    def test_tshark_loads_the_installed_dissector(self):
        # The installed folder put where tshark looks, in a mount namespace
        # of its own (and a network namespace that has nothing).
        installed = self.root / self.lua_plugins
        self.assertTrue((installed / "q41.lua").is_file())
        shown = subprocess.run(
            ["unshare", "--mount", "--net", "--", "sh", "-c",
             'mount --bind "$1" "$2" && exec tshark -G plugins', "sh", str(installed),
             "/" + self.lua_plugins],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        # name, version, type, path
        listed = [[field.strip() for field in line.split("\t")]
                  for line in shown.stdout.splitlines()]
        self.assertIn(["q41.lua", "lua script", f"/{self.lua_plugins}/q41.lua"],
                      [line[:1] + line[2:] for line in listed if len(line) == 4])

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

    @unittest.skipIf(shutil.which("zsh") is None or shutil.which("tmux") is None,
                     "needs zsh and tmux")
    def test_zsh_completes_with_the_installed_function(self):
        # An interactive zsh whose completion finds the installed function
        # where the package put it, in a folder with two images' worth of
        # names, and a MAC cache with lines that must never run or glob.
        home = self.lan.workdir / "zsh-home"
        work = self.lan.workdir / "zsh-work"
        cache = self.lan.workdir / "zsh-cache"
        for folder in (home, work / "images", cache / "ktu"):
            folder.mkdir(parents=True)
        for name in ("app.bin", "notes.txt"):
            (work / name).write_bytes(b"")
        (cache / "ktu" / "heard-macs").write_bytes(
            b"00-0a-b5-00-00-01\n$(touch ran)\n`touch ran`\n*\n00-0a-b5-00-01-02\n")
        functions = self.root / "usr/share/zsh/vendor-completions"
        (home / ".zshrc").write_text(
            f"fpath=({functions} $fpath)\nautoload -Uz compinit\ncompinit -u -D\n"
            f"PATH={self.root / 'usr/bin'}:$PATH\nPS1='$ '\n")
        terminal = Terminal(self.lan, prompt="$ ", folder=work,
                            shell=f"env -u KTU_FLEET_MAC_CACHE ZDOTDIR={home} HOME={home} "
                                  f"XDG_CACHE_HOME={cache} zsh -i")
        self.addCleanup(terminal.kill_server)
        cases = [
            ("ktu-fleet sta", "ktu-fleet status "),
            ("ktu-fleet status --mac-", "ktu-fleet status --mac-file "),
            ("ktu-fleet status --mac 00-0a-b5-00-01", "ktu-fleet status --mac 00-0a-b5-00-01-02 "),
            ("ktu-fleet erase --mac 00-0a-b5-00-00-01,",
             "ktu-fleet erase --mac 00-0a-b5-00-00-01,00-0a-b5-00-01-02 "),
            ("ktu-fleet load a", "ktu-fleet load app.bin "),
            ("ktu-fleet load i", "ktu-fleet load images/"),
            ("ktu-fleet load app.bin --progress l", "ktu-fleet load app.bin --progress lines "),
            ("ktu-fleet --v", "ktu-fleet --version "),
        ]
        for typed, wanted in cases:
            with self.subTest(typed=typed):
                terminal.keys("C-u")
                terminal.type(typed)
                terminal.keys("Tab")
                terminal.wait_for(lambda screen, wanted=wanted: last_line(screen) == ("$ " + wanted).rstrip(),
                                  f"{typed!r} completed to {wanted!r}")
        self.assertEqual(sorted(path.name for path in work.iterdir()),
                         ["app.bin", "images", "notes.txt"])


if __name__ == "__main__":
    unittest.main()
