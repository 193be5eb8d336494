"""The tool at a real terminal: line editing, history, completion, and how
the terminal is left. ktu runs in a tmux pane inside the test LAN's PC
namespace; the tests type with send-keys and read the screen with
capture-pane. ktu.exe runs there too, under Wine, whose console turns the
pane's keys into the console input that ktu.exe reads key by key."""

import re
import shlex
import shutil
import subprocess
import unittest

import harness
from harness import (PORT_LOAD_BLOCK, PORT_SET_MAC, TOOL_PORT, LanTestCase, Receiver, image,
                     status_text, wait_until)

# The pane's shell: dash, which leaves the terminal settings as the last
# program left them, so that stty shows what ktu did to them.
SHELL_PROMPT = "$ "
STATUS_SHOWN = "     Download status:  0"


class Terminal:
    """One tmux server of this test's own (its own socket, in the LAN's
    work folder), started in the PC namespace, with one pane running an
    interactive shell: `shell`, a command line that shows `prompt`."""

    def __init__(self, lan, width=120, height=50, shell=f"env 'PS1={SHELL_PROMPT}' sh -i",
                 prompt=SHELL_PROMPT, folder=None):
        self.lan = lan
        self.socket = str(lan.workdir / "tmux.sock")
        pane = lan.run("pc", "tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d",
                       "-P", "-F", "#{pane_id}", "-x", str(width), "-y", str(height),
                       "-c", str(folder or lan.workdir), shell)
        self.pane = pane.strip()
        self.wait_for(lambda screen: screen.endswith(prompt.rstrip()), "the shell's prompt")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], capture_output=True,
                              text=True, timeout=10, check=True).stdout

    def keys(self, *keys):
        """Key names as tmux knows them (Enter, Tab, Up, C-d, ...)."""
        self.tmux("send-keys", "-t", self.pane, *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", self.pane, "-l", text)

    def screen(self):
        """The whole pane, its scrolled-off history included, without the
        blank lines below the cursor."""
        text = self.tmux("capture-pane", "-p", "-J", "-t", self.pane, "-S", "-", "-E", "-")
        return "\n".join(line.rstrip() for line in text.rstrip("\n").split("\n")).rstrip()

    def wait_for(self, condition, what, timeout=10.0):
        try:
            return wait_until(lambda: condition(self.screen()), timeout, what)
        except AssertionError as error:
            raise AssertionError(f"{error}\n--- screen:\n{self.screen()}\n---") from None

    def wait_for_text(self, text, count=1, timeout=10.0):
        self.wait_for(lambda screen: screen.count(text) >= count,
                      f"{count} time(s) {text!r} on the screen", timeout)

    def kill_server(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=10)


def last_line(screen):
    return screen.rsplit("\n", 1)[-1]


@unittest.skipIf(shutil.which("tmux") is None, "needs tmux")
class TerminalTest(LanTestCase):
    def setUp(self):
        super().setUp()
        self.terminal = Terminal(self.lan)
        self.addCleanup(self.terminal.kill_server)
        self.receiver = Receiver("10.77.0.10")
        self.sim = None
        self.checks = 0

    def start_ktu(self, command=None):
        """Types the tool's command line in the pane and, the first time,
        starts the receiver; waits for the status and the first prompt."""
        shown_before = self.terminal.screen().count(STATUS_SHOWN)
        self.terminal.type(command or harness.KTU)
        self.terminal.keys("Enter")
        wait_until(lambda: self.lan.udp_port_bound("pc", TOOL_PORT), 10,
                   f"ktu to bind port {TOOL_PORT}")
        if self.sim is None:
            self.sim = self.lan.start_sim(self.receiver)
        self.terminal.wait_for_text(STATUS_SHOWN, shown_before + 1)
        self.terminal.wait_for(lambda screen: last_line(screen) == "KTU>", "the first prompt")
        return self.sim

    def assert_terminal_intact_after(self, status):
        """The tool has ended with `status`, and the shell after it finds the
        terminal in its usual settings. A terminal left without echo does
        not show the typed check, only what it prints."""
        self.checks += 1
        mark = f"check-{self.checks}"
        self.terminal.wait_for(lambda screen: last_line(screen) == SHELL_PROMPT.rstrip(),
                               "the shell's prompt after ktu")
        self.terminal.type(f'echo "{mark} status=$?"; stty -a; echo "{mark} done"')
        self.terminal.keys("Enter")
        # Matches what the check prints, never the typed line itself.
        printed = re.compile(rf"{mark} status=(\d+)(.*){mark} done(?!\")", re.DOTALL)
        found = self.terminal.wait_for(printed.search, f"the output of {mark}")
        settings = found.group(2).split()
        self.assertEqual(int(found.group(1)), status)
        for setting in ("icanon", "echo", "isig", "icrnl"):
            self.assertIn(setting, settings, found.group(2))
            self.assertNotIn("-" + setting, settings, found.group(2))

    def test_completed_repeated_and_mended_commands(self):
        self.start_ktu()
        term = self.terminal

        term.type("sta")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "status completed")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, 2)

        term.keys("Up")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "status from history")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, 3)

        # A letter too many, taken out with Left and Backspace, and the
        # missing one typed in its place.
        term.type("stxtu")
        term.keys("Left", "Left", "BSpace")
        term.type("a")
        term.keys("End")
        term.type("s")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "the mended line")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, 4)
        # The whole line was edited before any of it was read.
        self.assertNotIn("Invalid command.", term.screen())

        # Home and Ctrl-A, End and Ctrl-E, Ctrl-W and Ctrl-U, and a search
        # back with Ctrl-R, end on a help that runs.
        term.type("lp")
        term.keys("Home")
        term.type("he")
        term.keys("End")
        term.type(" bogus words")
        term.keys("C-w", "C-w")
        term.wait_for(lambda screen: last_line(screen) == "KTU> help", "Ctrl-W")
        term.keys("C-a")
        term.type("x")
        term.keys("C-e", "C-u")
        term.wait_for(lambda screen: last_line(screen) == "KTU>", "Ctrl-U")
        term.type("help")
        term.keys("Enter")
        term.wait_for_text(" Vorlek Commands:")
        term.type("exit")
        term.keys("C-u", "C-r")
        term.type("he")
        term.keys("Enter")
        term.wait_for_text(" Vorlek Commands:", 2)

        term.keys("C-d")
        self.assert_terminal_intact_after(0)

    def test_load_completes_the_one_image_in_the_folder(self):
        data = image(3000, seed=7)
        self.write_file("field-image-2.bin", data)
        self.write_file("field-image-2.txt", b"notes\n")
        sim = self.start_ktu()
        term = self.terminal

        term.type("load ")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> load field-image-2.bin",
                      "the image's name completed")
        term.keys("Enter")
        term.wait_for_text(" Loading .. Download complete.", timeout=harness.LONG)
        blocks = sim.wait_for_datagrams("rx", PORT_LOAD_BLOCK, 3)
        self.assertEqual(b"".join(b.payload[6:] for b in blocks), data)

        # Where no image matches, every other name may be completed.
        term.type("load field-image-2.t")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> load field-image-2.txt",
                      "the other name completed")
        term.keys("C-u")

        # An ambiguous start lists the names, images first.
        term.type("load rx1-1.")
        term.keys("Tab")
        term.wait_for(lambda screen: "rx1-1.err  rx1-1.log" in screen, "the names listed")
        term.keys("C-u")
        term.keys("C-d")
        self.assert_terminal_intact_after(0)

    def test_mac_typed_on_the_next_line(self):
        sim = self.start_ktu()
        term = self.terminal
        term.type("mac")
        term.keys("Enter")
        # No prompt for the address: the line is edited as it is.
        term.wait_for(lambda screen: screen.endswith("KTU> mac"), "mac taken")
        term.type("00-0a-b5-00-00-2")
        term.keys("BSpace")
        term.type("7f")
        term.keys("Enter")
        changed = status_text(self.receiver, mac="00-0a-b5-00-00-7f")
        term.wait_for_text(changed.split("\n")[4], timeout=harness.LONG)
        self.assertEqual([d.payload for d in sim.datagrams("rx", PORT_SET_MAC)],
                         [bytes.fromhex("000ab500007f")])
        self.assertIn("KTU> mac\n00-0a-b5-00-00-7f\n", term.screen())
        term.keys("C-d")
        self.assert_terminal_intact_after(0)

    def test_every_end_leaves_the_terminal_as_it_was(self):
        """Ctrl-D ends as exit does; Ctrl-C and SIGTERM end the program by
        their signal, as they do without an editor."""
        for end, status in (("Ctrl-D", 0), ("Ctrl-C", 130), ("SIGTERM", 143)):
            with self.subTest(end=end):
                self.start_ktu(f"sh -c 'echo ktu-pid=$$; exec {harness.KTU}'")
                pid = re.findall(r"ktu-pid=(\d+)", self.terminal.screen())[-1]
                # Half a line typed: the editor has the terminal in its mode.
                self.terminal.type("sta")
                self.terminal.wait_for(lambda screen: last_line(screen) == "KTU> sta", "typing")
                if end == "Ctrl-D":
                    self.terminal.keys("C-u", "C-d")
                elif end == "Ctrl-C":
                    self.terminal.keys("C-c")
                else:
                    self.lan.run("pc", "kill", "-TERM", pid)
                self.assert_terminal_intact_after(status)
    def test_suspended_and_continued_in_the_middle_of_a_line(self):
        self.start_ktu()
        term = self.terminal
        term.type("sta")
        term.wait_for(lambda screen: last_line(screen) == "KTU> sta", "typing")
        term.keys("C-z")
        # The shell has the terminal in its usual settings while ktu stops.
        self.assert_terminal_intact_after(128 + 20)
        term.type("fg")
        term.keys("Enter")
        term.wait_for(lambda screen: last_line(screen) == harness.KTU, "ktu continued")
        # The line goes on where it was, in the editor's settings again.
        shown_before = term.screen().count(STATUS_SHOWN)
        term.type("tus")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, shown_before + 1)
        term.keys("C-d")
        self.assert_terminal_intact_after(0)


@unittest.skipIf(shutil.which("tmux") is None, "needs tmux")
class WindowsConsoleTest(LanTestCase):
    """ktu.exe in a Wine console: the LAN's own prefix, booted in the PC
    namespace, where the pane runs too."""

    def setUp(self):
        super().setUp()
        self.terminal = Terminal(self.lan)
        self.addCleanup(self.terminal.kill_server)
        self.receiver = Receiver("10.77.0.10")

    def start_ktu(self):
        self.terminal.type(shlex.join(self.lan.ktu_command()))
        self.terminal.keys("Enter")
        wait_until(lambda: self.lan.udp_port_bound("pc", TOOL_PORT), 30,
                   f"ktu.exe to bind port {TOOL_PORT}")
        sim = self.lan.start_sim(self.receiver)
        self.terminal.wait_for_text(STATUS_SHOWN, timeout=30)
        self.terminal.wait_for(lambda screen: last_line(screen) == "KTU>", "the first prompt")
        return sim

    def test_completion_history_and_editing(self):
        data = image(3000, seed=7)
        self.write_file("field-image-2.bin", data)
        self.write_file("field-image-2.txt", b"notes\n")
        sim = self.start_ktu()
        term = self.terminal

        term.type("lo")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> load", "load completed")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> load field-image-2.bin",
                      "the image's name completed")
        term.keys("Enter")
        term.wait_for_text(" Loading .. Download complete.", timeout=harness.LONG)
        blocks = sim.wait_for_datagrams("rx", PORT_LOAD_BLOCK, 3)
        self.assertEqual(b"".join(b.payload[6:] for b in blocks), data)

        shown_before = term.screen().count(STATUS_SHOWN)
        term.type("sta")
        term.keys("Tab")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "status completed")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, shown_before + 1)

        # Back through the history to the load, and forward again.
        term.keys("Up", "Up")
        term.wait_for(lambda screen: last_line(screen) == "KTU> load field-image-2.bin",
                      "the load from history")
        term.keys("Down")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "status from history")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, shown_before + 2)

        # A letter too many, taken out with Left and Backspace, and the
        # missing one typed in its place; the whole line is edited before
        # any of it is read. Wine's console passes on no End key that tmux
        # sends: Ctrl-E does the same.
        term.type("stxtu")
        term.keys("Left", "Left", "BSpace")
        term.type("a")
        term.keys("C-e")
        term.type("s")
        term.wait_for(lambda screen: last_line(screen) == "KTU> status", "the mended line")
        term.keys("Enter")
        term.wait_for_text(STATUS_SHOWN, shown_before + 3)
        self.assertNotIn("Invalid command.", term.screen())

        # An ambiguous start lists the names, images first.
        term.type("load rx1-1.")
        term.keys("Tab")
        term.wait_for(lambda screen: "rx1-1.err  rx1-1.log" in screen, "the names listed")
        term.keys("C-a")
        term.type("x")
        term.wait_for(lambda screen: last_line(screen) == "KTU> xload rx1-1.", "Ctrl-A")
        term.keys("Escape")
        term.wait_for(lambda screen: last_line(screen) == "KTU>", "the line cleared")

        term.keys("C-d")
        term.wait_for(lambda screen: last_line(screen) == SHELL_PROMPT.rstrip(),
                      "the shell's prompt after ktu.exe")
        term.type('echo "status=$?"')
        term.keys("Enter")
        term.wait_for_text("status=0")


def load_tests(loader, tests, pattern):
    """The target's own: libedit's terminal for the Linux build, the
    Windows console for ktu.exe."""
    return loader.loadTestsFromTestCase(
        WindowsConsoleTest if harness.TARGET == "windows" else TerminalTest)


if __name__ == "__main__":
    unittest.main()
