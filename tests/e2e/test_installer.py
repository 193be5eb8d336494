"""The Windows installer under Wine: installed silently into a fresh prefix
on the test LAN's PC, its files, its entry in the list of installed
programs, the PATH, the Start-menu folder and its log are there, the
installed ktu.exe starts against a q41sim receiver, and the silent
uninstall takes every one of them away again. Its failures each end with a
status other than 0 and a log that says why. Wine's netsh knows no
advfirewall, so a stand-in in the prefix's system folder records the
command lines that the installer and the uninstaller run and lists the
rules they added; real Windows runs them."""

import getpass
import re
import shutil
import subprocess
import unittest

import harness
from harness import BANNER, PROMPT, LanTestCase, Receiver, host_address, status_text, wait_until

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KTU"
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# Folders with a space, as "Program Files" has, so that the quoting of the
# paths that the firewall rules and the shortcuts name shows.
FOLDER = r"C:\Field Tools\KTU"
OTHER_FOLDER = r"C:\Other Tools\KTU 2"
DEFAULT_FOLDER = r"C:\Program Files\KTU"
# Under the install folder, what the installer puts there.
INSTALLED = [
    "LICENSE",
    "README.md",
    "doc/guide.html",
    "doc/ktu-fleet.html",
    "doc/ktu.html",
    "ktu-fleet.exe",
    "ktu.exe",
    "uninstall.exe",
    "wireshark/README.txt",
    "wireshark/q41.lua",
]
# ktu-fleet's PowerShell completion, beside it, where the tree has it.
if (harness.HERE.parent.parent / "packaging/powershell/ktu-fleet.ps1").exists():
    INSTALLED = sorted([*INSTALLED, "ktu-fleet.ps1"])
START_MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs/KTU"
# Each console entry: what cmd.exe runs in it, from the install folder.
CONSOLES = {
    "KTU.lnk": r'"{folder}\ktu.exe"',
    "ktu-fleet console.lnk": r'"{folder}\ktu-fleet.exe" --help',
    "Check this PC.lnk": r'"{folder}\ktu-fleet.exe" doctor',
    "KTU site page.lnk": r'"{folder}\ktu-fleet.exe" serve --open',
}
PAGES = {
    "KTU user's guide.lnk": r"{folder}\doc\guide.html",
    "ktu manual.lnk": r"{folder}\doc\ktu.html",
    "ktu-fleet manual.lnk": r"{folder}\doc\ktu-fleet.html",
}
NETSH = r'"C:\windows\system32\netsh.exe" advfirewall firewall'


def firewall_lines(folder, install, added=True):
    """The netsh command lines for both programs: at install, any old rule
    of the name and program removed, the rule added and, where netsh took
    it, looked up; at uninstall, removed."""
    lines = []
    for name in ("ktu", "ktu-fleet"):
        program = f"{folder}\\{name}.exe"
        lines.append(f'{NETSH} delete rule name="{name}" dir=in program="{program}"')
        if install:
            lines.append(f'{NETSH} add rule name="{name}" dir=in action=allow '
                         f'program="{program}" protocol=UDP localport=6482 enable=yes')
            if added:
                lines.append(f'{NETSH} show rule name="{name}" dir=in verbose')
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
        # LANs share: the link is replaced, not written through. Wine's own
        # is kept beside it, for the case of a netsh that knows no
        # advfirewall.
        netsh = self.drive_c / "windows/system32/netsh.exe"
        self.wine_netsh = self.lan.workdir / "wine-netsh.exe"
        shutil.copyfile(netsh, self.wine_netsh)
        self.use_netsh(harness.NETSH_STAND_IN, native=True)
        self.netsh_record = self.lan.workdir / "netsh.txt"
        self.netsh_record.touch()
        self.netsh_status = 0
        self.installer = "Z:" + harness.INSTALLER.replace("/", "\\")

    def use_netsh(self, program, native):
        """Puts `program` in the place of netsh.exe: the stand-in (native),
        or Wine's own, which knows no advfirewall."""
        netsh = self.drive_c / "windows/system32/netsh.exe"
        netsh.unlink()
        shutil.copyfile(program, netsh)
        self.native_netsh = native

    def wine(self, *argv, check=True):
        settings = self.lan.wine_settings()
        # Wine takes its own netsh over a native one of that name, unless told.
        if self.native_netsh:
            settings["WINEDLLOVERRIDES"] += ";netsh.exe=n"
        settings["KTU_NETSH_RECORD"] = "Z:" + str(self.netsh_record).replace("/", "\\")
        settings["KTU_NETSH_STATUS"] = str(self.netsh_status)
        return subprocess.run(
            self.lan.in_host("pc", "env", *[f"{k}={v}" for k, v in settings.items()], "wine",
                             *argv),
            capture_output=True, text=True, timeout=120, check=check, stdin=subprocess.DEVNULL)

    def install(self, *options, folder_option=None, status=0, silent="/S"):
        """Runs the installer silently (`silent`) with `options`, as a batch file would
        (cmd takes the line as it is: /D= unquoted with its spaces), or,
        with `folder_option`, with that as one argument more, which Wine
        quotes for a space in it, as PowerShell's Start-Process does.
        Checks its exit status."""
        if folder_option is None:
            ran = self.wine("cmd", "/c", " ".join([self.installer, silent, *options]), check=False)
        else:
            ran = self.wine(self.installer, silent, *options, folder_option, check=False)
        self.assertEqual(ran.returncode, status, f"{ran.stdout}{ran.stderr}\n{self.log_text()}")

    def temporary_folder(self):
        # Wine's %TEMP%: the user's folder Temp (Windows' is under AppData).
        return self.drive_c / "users" / getpass.getuser() / "Temp"

    def log_text(self, path=None):
        """The installer's log, by default in the temporary folder, else at
        `path` (a Windows path, or one on this host); empty when there is
        none."""
        if path is None:
            path = self.temporary_folder() / "ktu-setup.log"
        elif isinstance(path, str):
            path = self.host_path(path)
        if not path.exists():
            return ""
        data = path.read_bytes()
        self.assertTrue(data.startswith(b"\xff\xfe"), "the log has no UTF-16 byte order mark")
        return data.decode("utf-16")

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

    def installed_files(self, folder):
        root = self.host_path(folder)
        return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())

    def check_start_menu(self, folder):
        menu = self.drive_c / START_MENU
        self.assertEqual(sorted(p.name for p in menu.iterdir()), sorted([*CONSOLES, *PAGES]))
        for name, command in CONSOLES.items():
            with self.subTest(shortcut=name):
                link = (menu / name).read_bytes()
                # A console that keeps the install folder first on PATH,
                # started in the user's own folder.
                wanted = f'/k "set "PATH={folder};%PATH%" && {command.format(folder=folder)}"'
                # The target's path is kept in the ANSI code page, the rest
                # in UTF-16.
                self.assertTrue(wanted.encode("utf-16-le") in link, f"no {wanted}")
                self.assertTrue(rb"\system32\cmd.exe" in link, "no cmd.exe")
                self.assertTrue("%USERPROFILE%".encode("utf-16-le") in link, "no %USERPROFILE%")
        for name, page in PAGES.items():
            with self.subTest(shortcut=name):
                target = page.format(folder=folder)
                link = (menu / name).read_bytes()
                self.assertTrue(target.encode("ascii") in link, f"no {target}")
                self.assertTrue(self.host_path(target).is_file(), target)

    def check_console(self, folder):
        """The console entry's command line, as its cmd.exe runs it, from a
        batch file, as a command line with quotes inside quotes does not
        pass through Wine's own quoting. The ktu-fleet typed at its prompt
        afterwards is found by the PATH it sets, with the system's PATH or
        without."""
        command = CONSOLES["ktu-fleet console.lnk"].format(folder=folder)
        batch = self.drive_c / "console.bat"
        batch.write_text(rf"@C:\windows\system32\cmd.exe /c "
                         f'"set "PATH={folder};%PATH%" && {command} && ktu-fleet --version"\r\n')
        ran = self.wine("cmd", "/c", r"C:\console.bat", check=False)
        shown = ran.stdout
        self.assertEqual(ran.returncode, 0, f"{ran.stdout[:300]}{ran.stderr[:300]}")
        self.assertIn("Usage: ktu-fleet", shown)
        self.assertIn(f"ktu-fleet {project_version()}", shown)
        batch.unlink()

    def check_installed(self, folder, path_before, on_path, missing_rules=0):
        self.assertEqual(self.installed_files(folder), INSTALLED)
        self.check_start_menu(folder)
        entry = self.registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        wanted = {
            "DisplayName": "KTU",
            "DisplayVersion": project_version(),
            "Publisher": "The KTU developers",
            "InstallLocation": folder,
            "UninstallString": f'"{folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{folder}\\uninstall.exe" /S',
            "FirewallRulesMissing": f"0x{missing_rules:x}",
        }
        self.assertEqual({name: entry.get(name) for name in wanted}, wanted)
        self.assertEqual(self.system_path(),
                         f"{path_before};{folder}" if on_path else path_before)

    def uninstall(self, folder, path_before):
        # The uninstaller runs on from a copy of itself in the temporary
        # folder, after the one started has ended. It removes the folder
        # last but for the entry; the folder is watched, as each look at
        # the registry starts Wine.
        self.wine(f"{folder}\\uninstall.exe", "/S")
        wait_until(lambda: not self.host_path(folder).exists(), 60, f"{folder} to be removed")
        wait_until(lambda: self.registry_values(UNINSTALL_KEY) is None, 30,
                   "the uninstall entry to be removed")
        self.assertFalse((self.drive_c / START_MENU).exists())
        self.assertEqual(self.system_path(), path_before)
        # Its last line comes after the entry is gone.
        wait_until(lambda: f"Uninstalled from {folder}." in self.log_text(
            self.temporary_folder() / "ktu-uninstall.log"), 30, "the uninstaller's log")

    def test_silent_install_start_up_and_silent_uninstall(self):
        # One after the other in the same prefix: each install also shows
        # that the uninstall before it left nothing in its way. Where netsh
        # fails (a firewall it cannot reach) or knows no advfirewall (says
        # nothing and ends with 0, as Wine's own does), a silent install
        # neither stops nor waits for an answer, and ends with 3; those
        # cases also leave PATH out, as each round costs some seconds of
        # Wine. A PATH that the installer could not read whole is left
        # alone, not cut short.
        long_path = ";".join(f"C:\\Tools\\Vendor {n:03}\\bin" for n in range(60))
        cases = [
            # options, PATH set before, netsh, the exit status and the
            # rules missing, whether the folder goes on PATH, whether ktu
            # is started, what the log says
            ([], None, "works", 0, True, True,
             ["The firewall rule ktu lets UDP port 6482 in for C:\\Field Tools\\KTU\\ktu.exe.",
              "Installed: exit status 0."]),
            (["/NOPATH"], None, "fails", 3, False, False,
             ["The firewall rule for ktu.exe could not be added (netsh: status 1)",
              "The firewall rule for ktu-fleet.exe could not be added (netsh: status 1)",
              "Installed: exit status 3."]),
            (["/NOPATH"], None, "knows no advfirewall", 3, False, False,
             ["could not be added (netsh lists no rule ktu for C:\\Field Tools\\KTU\\ktu.exe)",
              "Installed: exit status 3."]),
            ([], long_path, "works", 0, False, False,
             ["PATH is left as it is (longer than 1000 characters, or unreadable)"]),
        ]
        for options, preset_path, netsh, status, on_path, start_ktu, logged in cases:
            with self.subTest(options=options, long_path=preset_path is not None, netsh=netsh):
                self.netsh_record.write_text("")
                self.netsh_status = 1 if netsh == "fails" else 0
                if netsh == "knows no advfirewall":
                    self.use_netsh(self.wine_netsh, native=False)
                else:
                    self.use_netsh(harness.NETSH_STAND_IN, native=True)
                if preset_path is not None:
                    self.wine("reg", "add", ENVIRONMENT_KEY, "/v", "PATH", "/t", "REG_EXPAND_SZ",
                              "/d", preset_path, "/f")
                    self.assertEqual(self.system_path(), preset_path)
                path_before = self.system_path()
                self.install(*options, f"/D={FOLDER}", status=status)
                self.check_installed(FOLDER, path_before, on_path, missing_rules=status and 2)
                log = self.log_text()
                for line in logged:
                    self.assertIn(line, log)
                self.check_console(FOLDER)
                if netsh != "knows no advfirewall":
                    self.assertEqual(self.netsh_lines(),
                                     firewall_lines(FOLDER, install=True, added=status == 0))

                if start_ktu:
                    # Windows has no man: --help names the installed pages.
                    for program, text in [
                            ("ktu", f"See {FOLDER}\\doc\\ktu.html; {FOLDER}\\doc\\ktu-fleet.html "
                                    "for many receivers and scripts"),
                            ("ktu-fleet", f"See {FOLDER}\\doc\\ktu-fleet.html.")]:
                        shown = self.wine(f"{FOLDER}\\{program}.exe", "--help").stdout
                        self.assertIn(text, shown)
                    receiver = Receiver(host_address("rx1"))
                    ktu = self.lan.start_ktu(program=str(self.host_path(FOLDER) / "ktu.exe"))
                    sim = self.lan.start_sim(receiver, "--interval-ms", "300")
                    ktu.expect(BANNER + status_text(receiver) + PROMPT, timeout=15)
                    self.finish(ktu)
                    sim.stop()

                self.uninstall(FOLDER, path_before)
                if netsh != "knows no advfirewall":
                    self.assertEqual(self.netsh_lines(),
                                     firewall_lines(FOLDER, install=True, added=status == 0)
                                     + firewall_lines(FOLDER, install=False))

    def test_the_folder_named_on_a_command_line_that_quotes_it(self):
        # As PowerShell's Start-Process passes each argument: quoted when
        # it holds a space. /INSTDIR= takes it so, with the log where /LOG=
        # says; a /D= so given, which NSIS would ignore and install into
        # the default folder, is refused, and so is anything else that
        # would do what was not asked. Nothing is installed then, and the
        # log says why.
        log = r"C:\Install Logs\ktu setup.log"
        self.host_path(log).parent.mkdir()
        path_before = self.system_path()
        self.install(f"/LOG={log}", folder_option=f"/INSTDIR={OTHER_FOLDER}\\")
        self.check_installed(OTHER_FOLDER, path_before, on_path=True)
        self.assertIn(f"Installing KTU {project_version()} into {OTHER_FOLDER}.",
                      self.log_text(log))
        self.assertEqual(self.log_text(), "", "a log in the temporary folder too")
        self.uninstall(OTHER_FOLDER, path_before)

        refused = [
            # the argument, what the log says
            (f"/D={FOLDER}", f"/D={FOLDER} is not taken: NSIS reads /D= only last"),
            (r"/INSTDIR=Field Tools\KTU", r"/INSTDIR=Field Tools\KTU names no full path"),
            ("/NOPAHT", "/NOPAHT is no option of this installer"),
        ]
        for argument, logged in refused:
            with self.subTest(argument=argument):
                self.netsh_record.write_text("")
                self.install(folder_option=argument, status=2)
                log = self.log_text()
                self.assertIn(logged, log)
                self.assertIn("Nothing is installed: exit status 2.", log)
                for folder in (FOLDER, DEFAULT_FOLDER, r"C:\Field Tools"):
                    self.assertFalse(self.host_path(folder).exists(), folder)
                self.assertIsNone(self.registry_values(UNINSTALL_KEY))
                self.assertFalse((self.drive_c / START_MENU).exists())
                self.assertEqual(self.netsh_lines(), [])
                self.assertEqual(self.system_path(), path_before)

    def test_an_install_into_another_folder_replaces_the_one_there(self):
        # One install, one entry, one PATH entry: the earlier install's own
        # uninstaller takes it away, its rules and its PATH entry with it,
        # and the uninstall of the new one leaves the PC as it was.
        path_before = self.system_path()
        self.install(f"/D={FOLDER}")
        self.check_installed(FOLDER, path_before, on_path=True)
        self.netsh_record.write_text("")
        # With /s, which NSIS itself does not take for silent: the
        # installer does, and shows no page that would wait for a click.
        self.install(folder_option=f"/INSTDIR={OTHER_FOLDER}", silent="/s")
        self.check_installed(OTHER_FOLDER, path_before, on_path=True)
        self.assertFalse(self.host_path(FOLDER).exists())
        self.assertIn(f"KTU is installed in {FOLDER} already: that install is uninstalled first.",
                      self.log_text())
        self.assertEqual(self.netsh_lines(), firewall_lines(FOLDER, install=False)
                         + firewall_lines(OTHER_FOLDER, install=True))
        self.uninstall(OTHER_FOLDER, path_before)


if __name__ == "__main__":
    unittest.main()
