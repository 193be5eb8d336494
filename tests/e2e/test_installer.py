"""The Windows installer under Wine: installed silently into a fresh prefix
on the test LAN's PC, its files, its entry in the list of installed
programs, the PATH and the Start-menu folder are there, the installed
ktu.exe starts against a q41sim receiver, and the silent uninstall takes
every one of them away again. Wine's netsh knows no advfirewall, so a
stand-in in the prefix's system folder records the command lines that the
installer and the uninstaller run; real Windows runs them."""

import re
import shutil
import subprocess
import unittest

import harness
from harness import BANNER, PROMPT, LanTestCase, Receiver, host_address, status_text, wait_until

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KTU"
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# A folder with a space, as "Program Files" has, so that the quoting of the
# paths that the firewall rules name shows.
FOLDER = r"C:\Field Tools\KTU"
# Under the install folder, what the installer puts there.
INSTALLED = [
    "LICENSE",
    "README.md",
    "doc/ktu-fleet.html",
    "doc/ktu.html",
    "ktu-fleet.exe",
    "ktu.exe",
    "uninstall.exe",
    "wireshark/README.txt",
    "wireshark/q41.lua",
]
START_MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs/KTU"
SHORTCUTS = ["KTU.lnk", "ktu manual.lnk", "ktu-fleet manual.lnk"]
NETSH = r'"C:\windows\system32\netsh.exe" advfirewall firewall'


def firewall_lines(folder, install):
    """The netsh command lines for both programs: at install, any old rule
    of the name and program removed and the rule added; at uninstall,
    removed."""
    lines = []
    for name in ("ktu", "ktu-fleet"):
        program = f"{folder}\\{name}.exe"
        lines.append(f'{NETSH} delete rule name="{name}" dir=in program="{program}"')
        if install:
            lines.append(f'{NETSH} add rule name="{name}" dir=in action=allow '
                         f'program="{program}" protocol=UDP localport=6482 enable=yes')
    return lines


def project_version():
    text = (harness.HERE.parent.parent / "CMakeLists.txt").read_text()
    return re.search(r"^project\(ktu VERSION ([0-9.]+)", text, re.MULTILINE).group(1)


class InstallerTest(LanTestCase):
    def setUp(self):
        if harness.TARGET != "windows" or not harness.INSTALLER or not harness.NETSH_STAND_IN:
            raise unittest.SkipTest("needs --target windows, --installer and --netsh-stand-in")
        super().setUp()
        self.drive_c = self.lan.wine_prefix / "drive_c"
        # The copy's programs are hard links to the template's, which other
        # LANs share: the link is replaced, not written through.
        netsh = self.drive_c / "windows/system32/netsh.exe"
        netsh.unlink()
        shutil.copyfile(harness.NETSH_STAND_IN, netsh)
        self.netsh_record = self.lan.workdir / "netsh.txt"
        self.netsh_record.touch()
        self.netsh_status = 0

    def wine(self, *argv, check=True):
        settings = self.lan.wine_settings()
        # Wine takes its own netsh over a native one of that name, unless told.
        settings["WINEDLLOVERRIDES"] += ";netsh.exe=n"
        settings["KTU_NETSH_RECORD"] = "Z:" + str(self.netsh_record).replace("/", "\\")
        settings["KTU_NETSH_STATUS"] = str(self.netsh_status)
        return subprocess.run(
            self.lan.in_host("pc", "env", *[f"{k}={v}" for k, v in settings.items()], "wine",
                             *argv),
            capture_output=True, text=True, timeout=120, check=check, stdin=subprocess.DEVNULL)

    def registry_values(self, key):
        """The values of `key` as {name: data}, or None when there is no such
        key."""
        shown = self.wine("reg", "query", key, check=False)
        if shown.returncode != 0:
            return None
        values = {}
        for line in shown.stdout.splitlines():
            parts = re.split(r"\s{4}", line.strip())
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def system_path(self):
        # Value names are not case-sensitive: Wine's is PATH, Windows' Path.
        values = {name.lower(): data for name, data in self.registry_values(ENVIRONMENT_KEY).items()}
        return values["path"]

    def netsh_lines(self):
        return self.netsh_record.read_text(encoding="utf-8").splitlines()

    def host_path(self, windows_path):
        return self.drive_c / windows_path.removeprefix("C:\\").replace("\\", "/")

    def test_silent_install_start_up_and_silent_uninstall(self):
        # One after the other in the same prefix: each install also shows
        # that the uninstall before it left nothing in its way. Where netsh
        # fails (a firewall it cannot reach), a silent install neither stops
        # nor waits for an answer; that case also leaves PATH out, as each
        # round costs some seconds of Wine. A PATH that the installer could
        # not read whole is left alone, not cut short.
        long_path = ";".join(f"C:\\Tools\\Vendor {n:03}\\bin" for n in range(60))
        cases = [
            # options, PATH set before, netsh's status, whether the folder
            # goes on PATH, whether ktu is started
            ([], None, 0, True, True),
            (["/NOPATH"], None, 1, False, False),
            ([], long_path, 0, False, False),
        ]
        for options, preset_path, netsh_status, on_path, start_ktu in cases:
            with self.subTest(options=options, long_path=preset_path is not None,
                              netsh_status=netsh_status):
                self.netsh_record.write_text("")
                self.netsh_status = netsh_status
                if preset_path is not None:
                    self.wine("reg", "add", ENVIRONMENT_KEY, "/v", "PATH", "/t", "REG_EXPAND_SZ",
                              "/d", preset_path, "/f")
                    self.assertEqual(self.system_path(), preset_path)
                self.install_run_and_uninstall(options, on_path, start_ktu)

    def install_run_and_uninstall(self, options, on_path, start_ktu):
        path_before = self.system_path()
        # As a batch file would run it: /D= takes the rest of the command
        # line unquoted, which Wine's own start would quote.
        installer = "Z:" + harness.INSTALLER.replace("/", "\\")
        self.wine("cmd", "/c", " ".join([installer, "/S", *options, f"/D={FOLDER}"]))

        folder = self.host_path(FOLDER)
        found = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())
        self.assertEqual(found, INSTALLED)
        self.assertEqual(sorted(p.name for p in (self.drive_c / START_MENU).iterdir()), SHORTCUTS)
        # The console entry: cmd.exe that runs the installed ktu.exe.
        link = (self.drive_c / START_MENU / "KTU.lnk").read_bytes()
        self.assertIn(f'/k "{FOLDER}\\ktu.exe"'.encode("utf-16-le"), link)
        self.assertIn("%USERPROFILE%".encode("utf-16-le"), link)

        entry = self.registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        wanted = {
            "DisplayName": "KTU",
            "DisplayVersion": project_version(),
            "Publisher": "The KTU developers",
            "InstallLocation": FOLDER,
            "UninstallString": f'"{FOLDER}\\uninstall.exe"',
            "QuietUninstallString": f'"{FOLDER}\\uninstall.exe" /S',
        }
        self.assertEqual({name: entry.get(name) for name in wanted}, wanted)
        self.assertEqual(self.system_path(),
                         f"{path_before};{FOLDER}" if on_path else path_before)
        self.assertEqual(self.netsh_lines(), firewall_lines(FOLDER, install=True))

        if start_ktu:
            receiver = Receiver(host_address("rx1"))
            ktu = self.lan.start_ktu(program=str(folder / "ktu.exe"))
            sim = self.lan.start_sim(receiver, "--interval-ms", "300")
            ktu.expect(BANNER + status_text(receiver) + PROMPT, timeout=15)
            self.finish(ktu)
            sim.stop()

        # The uninstaller runs on from a copy of itself in the temporary
        # folder, after the one started has ended. It removes the folder
        # last but for the entry; the folder is watched, as each look at
        # the registry starts Wine.
        self.wine(f"{FOLDER}\\uninstall.exe", "/S")
        wait_until(lambda: not folder.exists(), 60, f"{FOLDER} to be removed")
        wait_until(lambda: self.registry_values(UNINSTALL_KEY) is None, 30,
                   "the uninstall entry to be removed")
        self.assertFalse((self.drive_c / START_MENU).exists())
        self.assertEqual(self.system_path(), path_before)
        self.assertEqual(self.netsh_lines(), firewall_lines(FOLDER, install=True)
                         + firewall_lines(FOLDER, install=False))

if __name__ == "__main__":
    unittest.main()
