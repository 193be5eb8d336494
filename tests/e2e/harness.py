"""The test LAN, simulated receivers and the tool, for the end-to-end tests.

Every test brings up a LAN of its own (tests/lan/lan.sh), runs q41sim in
receiver namespaces and ktu in the PC namespace, and takes everything down
again however it ends. Nothing runs in the machine's own network namespace.
With KTU_E2E_KEEP=1 the receivers' logs and the test files are kept.

The same tests run against two targets, set by TARGET: the Linux build, and
the Windows build under Wine. For Windows each LAN gets a Wine prefix of its
own, copied from a template made in a private network namespace, whose
wineserver starts and which boots in the PC namespace before the tool's
first start there. ktu-fleet (FLEET), where a module needs it, runs in the
PC namespace too, each time to its end (Lan.run_fleet).
What the two targets print differently by design is evened out by
normalise_output, and nowhere else.
"""

import dataclasses
import functools
import getpass
import json
import os
import pathlib
import pty
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import peers

HERE = pathlib.Path(__file__).resolve().parent
LAN_SH = HERE.parent / "lan" / "lan.sh"
WINE_PREFIX_SH = HERE.parent / "wine" / "wine-prefix.sh"
RECORDER = HERE.parent / "lan" / "recorder.py"
RELAY = HERE.parent / "lan" / "relay.py"
ARP_PROBE = HERE.parent / "lan" / "arp-probe.py"

# Set by run.py from its command line.
KTU = None
Q41SIM = None
# ktu-fleet, or ktu-fleet.exe for "windows"; None when the run has no use
# for it.
FLEET = None
# How ktu-fleet's confirmation question ends, waiting for the answer.
FLEET_QUESTION_END = b"[y/N] "
# "linux", or "windows" for ktu.exe under Wine.
TARGET = "linux"
# For "windows": the prefix that each LAN copies.
WINE_TEMPLATE = None
# The receivers' IP stack: "linux", each receiver's address on its
# namespace's eth0, or "lwip", q41sim --stack lwip on a TAP device there
# that holds the address itself (lan.sh up --lwip). Hosts other than the
# receivers (pc, foreign, office) are Linux hosts either way.
STACK = "linux"

# Cases that cannot run against a target, each with the reason that is
# printed when it is skipped. In CI any skip not listed here fails the run.
SKIPS = {
    **{("windows", f"test_field_network.{layout}.test_a_second_address_in_front_is_not_the_source"):
       "Wine's WSASendMsg sends the bytes without their control data, so the IN_PKTINFO that "
       "names the source address is dropped and a broadcast leaves from the interface's first "
       "address; Windows sends from the address it names"
       for layout in ("NoDefaultRouteTest", "DefaultRouteOnTheFieldSideTest")},
    ("windows", "test_startup.EndingTest.test_each_closed_standard_stream_is_the_null_device"):
        "Wine's own start-up, before ktu.exe runs, gives the numbers of closed standard "
        "streams to files of its own (descriptor 0 to the working directory, 1 to its socket "
        "to the wineserver), and a program started without standard output then ends early; "
        "on Windows no socket or file takes a standard stream's place",
    ("windows", "test_faults.ImageFileTest.test_file_an_unprivileged_user_may_not_read"):
        "Wine runs only on a prefix that the user running it owns, and the test LAN's "
        "prefix is root's",
    ("windows", "test_fleet_changes.MacTest.test_the_next_request_waits_for_no_neighbour_entry_to_age"):
        "Wine's IP helper removes no entry from the system's neighbour table: ktu-fleet reports "
        "that the entry could not be removed (error 10045) and it stays, so unicasts go on to the "
        "old MAC until the entry ages; Windows removes the entry",
    ("windows", "test_fleet_records.FullLogTest."
                "test_records_that_do_not_fit_are_cut_back_and_the_next_run_appends_whole"):
        "Wine's server opens the files of a Windows program, outside the mount namespace that "
        "holds the test's small file system; the unit tests check the line end after a torn line on Windows",
    ("windows", "test_fleet_hostile.IdentityTest.test_an_image_name_with_control_bytes_is_shown_safely"):
        "a Windows file name holds no control characters (0x01 to 0x1f), and Wine maps them "
        "to other characters in the names it makes",
    ("windows", "test_fleet_flood.FloodTest.test_the_targets_are_loaded_under_a_flood_of_reports"):
        "Wine's sockets take some 14,000 datagrams a second here, fewer than the flood of "
        "20,000, so the system drops the targets' replies with the rest of what overflows the "
        "receive buffer; the bound on what is kept is the same code on both platforms",
    ("stack-lwip", "test_doctor.OneSegmentTest.test_a_receiver_at_0_0_0_0"):
        "q41sim on lwIP always holds an address (--unconfigured needs --stack linux); the "
        "receiver at 0.0.0.0 is shown with the Linux stack",
    ("stack-lwip", "test_control.StrayDatagramTest.test_reply_from_another_address_is_not_taken"):
        "the second address is given to the receiver's namespace, where an lwIP receiver has "
        "no address; lwIP holds one IPv4 address per interface and sends from no other",
}


def skip_reason(test_id):
    return SKIPS.get((TARGET, test_id)) or SKIPS.get((f"stack-{STACK}", test_id))


def normalise_output(raw, complete=True):
    """The tool's output as the Linux build writes it. The C run time of the
    Windows build writes standard output in text mode, which makes every line
    end CR LF; that is the one difference by design. Of output still being
    written (`complete` false) a CR at the very end is held back, as the
    first half of a line end whose rest is yet to come."""
    if TARGET == "windows":
        if not complete and raw.endswith(b"\r"):
            raw = raw[:-1]
        return raw.replace(b"\r\n", b"\n")
    return raw


# The fixed command lines that the tool hands to the command interpreter.
SYSTEM_COMMAND_LINES = {
    "linux": {"ipconfig": "ip address show", "arp": "ip neighbour show",
              "arp -d": "ip neighbour flush all"},
    "windows": {"ipconfig": "ipconfig", "arp": "arp -a", "arp -d": "arp -d"},
}


def system_command_line(name):
    return SYSTEM_COMMAND_LINES[TARGET][name]


def input_as_read(data):
    """The part of `data`, written to the tool's standard input, that the tool
    reads. The Windows C run time reads its input in text mode, where Ctrl-Z
    is the end of the input; CR LF becomes LF, which splits no word
    differently."""
    if TARGET == "windows":
        return data.split(b"\x1a", 1)[0]
    return data
DEBS = []  # the Debian packages, where a test module needs them
# For test_installer: the Windows installer, and the netsh.exe that stands in
# for Wine's in the prefix it installs into.
INSTALLER = None
NETSH_STAND_IN = None

# The UDP ports of the protocol: the tool's own, which every reply goes to,
# and the receiver's, one for each message.
TOOL_PORT = 6482
PORT_STATUS = 6483
PORT_SET_MAC = 6485
PORT_LOAD_BLOCK = 6486
PORT_ERASE = 6487
PORT_RUN = 6488
PORT_SELECT = 6490
PORT_SET_IP = 6491
PORT_ERASE_CONFIG = 6492
# A port of no message: q41sim's --burst sends from it, and a test uses it
# wherever it needs a port that the tool does not know.
DECOY_PORT = 6499

BANNER = "\nQ41 Software Upgrade Tool 2.1\n(c) 2026 The KTU developers\n\n"
PROMPT = "\nKTU> "
TIMEOUT_10060 = "Receive Socket Error = 10060\n"
Q41_TIMEOUT = " Q41 timeout error.\n"
LOADING = "\n Loading "
COMPLETE = " Download complete.\n"

# How long a wait for the tool's 10-second receive time-out may take.
LONG = 16.0


def image(size, seed):
    """A firmware image of `size` bytes, the same for the same seed."""
    return random.Random(seed).randbytes(size)


def status_text(receiver, *, mac=None, ip=None, application=None, download_status=None):
    """What the tool prints for one status report of `receiver`."""
    mac = mac or receiver.mac
    ip = ip or receiver.ip
    application = receiver.application if application is None else application
    download_status = receiver.download_status if download_status is None else download_status
    shown = application if application else "Not installed."
    return (
        f"\n Bootloader Firmware:  {receiver.bootloader}\n"
        f"Application Firmware:  {shown}\n"
        f"         Receiver IP:  {ip}\n"
        f"        Receiver MAC:  {mac}\n"
        f"     Download status:  {download_status}\n"
    )


@dataclasses.dataclass
class Receiver:
    """The identity a q41sim is started with; every field is passed explicitly.
    An `ip` of 0.0.0.0 is a receiver that has no address yet (q41sim
    --unconfigured, on a host that lan.sh has unconfigured)."""

    ip: str
    mac: str = "00-0a-b5-00-00-01"
    bootloader: str = "BL 1.04"
    application: str = "APP 3.2.1"  # empty: none installed
    download_status: int = 0

    def arguments(self):
        args = ["--unconfigured"] if self.ip == "0.0.0.0" else ["--ip", self.ip]
        args += ["--mac", self.mac, "--bootloader-version", self.bootloader,
                 "--download-status", str(self.download_status)]
        if self.application:
            args += ["--application-version", self.application]
        else:
            args.append("--no-application")
        return args

    def mac_bytes(self):
        return bytes.fromhex(self.mac.replace("-", ""))


class LanUnavailable(Exception):
    pass


@functools.cache
def host_address(host):
    """`host`'s address on the test LAN, as lan.sh gives it to the host."""
    return subprocess.run([str(LAN_SH), "address", host], capture_output=True, text=True,
                          check=True).stdout.strip()


@dataclasses.dataclass
class Datagram:
    time: float
    direction: str  # "rx" or "tx"
    source: str
    source_port: int
    destination: str
    destination_port: int
    payload: bytes


@dataclasses.dataclass
class Note:
    time: float
    event: str
    fields: dict


def parse_log_line(line):
    """One q41sim log line as a Datagram or a Note."""
    parts = line.split(" ")
    stamp, kind = float(parts[0]), parts[1]
    if kind == "note":
        fields = dict(part.split("=", 1) for part in parts[3:] if "=" in part)
        return Note(stamp, parts[2], fields)
    source, source_port = parts[2].rsplit(":", 1)
    destination, destination_port = parts[4].rsplit(":", 1)
    length = int(parts[5].removeprefix("len="))
    payload = bytes.fromhex(parts[6]) if len(parts) > 6 else b""
    assert len(payload) == length, line
    return Datagram(stamp, kind, source, int(source_port), destination, int(destination_port),
                    payload)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def end_process(process, grace=3.0):
    """Ends one process that this harness started, by its pid."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


# LANs that are up, so that an interrupted run can still take them down.
_live_lans = set()
_live_lock = threading.Lock()


def take_down_all_lans():
    with _live_lock:
        lans = list(_live_lans)
    for lan in lans:
        lan.down()


def end_filter(folder):
    """Ends what lan.sh filter started, by the ids it wrote down."""
    for name, end in (("filter.pgid", os.killpg), ("hub.pid", os.kill)):
        try:
            end(int((folder / name).read_text().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass  # never started, or gone already


class Lan:
    """`office`: None for the field segment alone, or where the PC's default
    route goes when it also has an interface on an office segment: "none",
    "office" or "field"."""

    def __init__(self, receivers=1, foreign=False, office=None, relay=False):
        self.prefix = f"ktu-{os.getpid()}-{random.randrange(16**6):06x}"
        self.receivers = receivers
        self.foreign = foreign
        self.office = office
        self.relay = relay
        # A Wine prefix's copy shares the template's files as hard links, so
        # it must lie on the template's file system: /tmp may be another.
        beside_template = os.path.dirname(WINE_TEMPLATE) if TARGET == "windows" else None
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix=self.prefix + "-", dir=beside_template))
        self._processes = []
        self._filters = []  # the folders of lan.sh filter
        self._sim_count = 0
        self._macs = {}  # the MAC of the receiver last started at each host
        self._up = False
        self.wine_prefix = self.workdir / "wine-prefix" if TARGET == "windows" else None

    def __enter__(self):
        self.up()
        return self

    def __exit__(self, *exc):
        self.down()

    def up(self):
        command = [str(LAN_SH), "up", self.prefix, str(self.receivers)]
        if self.foreign:
            command.append("--foreign")
        if self.office:
            command += ["--office", self.office]
        if self.relay:
            command.append("--relay")
        if STACK == "lwip":
            command.append("--lwip")
        with _live_lock:
            _live_lans.add(self)
        self._up = True
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            self.down()
            raise LanUnavailable(f"cannot build the test LAN: {error}") from error
        if done.returncode != 0:
            self.down()
            raise LanUnavailable(f"cannot build the test LAN: {done.stderr.strip()}")
        if self.wine_prefix:
            subprocess.run([str(WINE_PREFIX_SH), "copy", str(WINE_TEMPLATE), str(self.wine_prefix)],
                           check=True, timeout=60)
            self.boot_wine()

    def boot_wine(self):
        """Starts the copy's wineserver, kept until down() ends it, and boots
        the copy, in the PC namespace, before the tool's first start. Wine's
        own processes (its services and the driver host) keep the standard
        error of the process that boots the prefix: that is wine-boot.log,
        not the tool's, so what the tool writes there is the tool's alone."""
        variables = [f"{name}={value}" for name, value in self.wine_settings().items()]
        with open(self.workdir / "wine-boot.log", "wb") as log:
            for argv in (["wineserver", "-p"], ["wine", "wineboot"]):
                subprocess.run(self.in_host("pc", "env", *variables, *argv), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, check=True, timeout=120)

    def wine_settings(self):
        # As tests/wine/wine-prefix.sh sets them.
        return {"WINEPREFIX": str(self.wine_prefix), "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe=d"}

    def down(self):
        for process in reversed(self._processes):
            end_process(process)
        self._processes.clear()
        for folder in self._filters:
            end_filter(folder)
        self._filters.clear()
        if self.wine_prefix and self.wine_prefix.exists():
            subprocess.run([str(WINE_PREFIX_SH), "end", str(self.wine_prefix)], timeout=60)
        if self._up:
            subprocess.run([str(LAN_SH), "down", self.prefix], capture_output=True, timeout=60)
            self._up = False
        with _live_lock:
            _live_lans.discard(self)
        if os.environ.get("KTU_E2E_KEEP") == "1":
            if self.workdir.exists():
                print(f"\n[{self.prefix}: logs kept in {self.workdir}]", file=sys.stderr)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def namespace(self, host):
        return f"{self.prefix}-{host}"

    def cache_folder(self):
        """ktu-fleet's cache folder: XDG_CACHE_HOME on Linux, the local
        application data folder of the prefix under Wine."""
        if self.wine_prefix:
            users = self.wine_prefix / "drive_c" / "users"
            return users / getpass.getuser() / "AppData" / "Local"
        return self.workdir / "cache"

    def unconfigure(self, host):
        """Leaves receiver `host` without an address (lan.sh unconfigure)."""
        subprocess.run([str(LAN_SH), "unconfigure", self.prefix, host], check=True,
                       capture_output=True, timeout=30)

    def namespaces(self):
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
                                check=True).stdout
        names = (line.split()[0] for line in listed.splitlines() if line.strip())
        return sorted(name for name in names if name.startswith(self.prefix + "-"))

    def in_host(self, host, *argv):
        return ["ip", "netns", "exec", self.namespace(host), *argv]

    def run(self, host, *argv, timeout=20):
        return subprocess.run(self.in_host(host, *argv), capture_output=True, text=True,
                              timeout=timeout, check=True).stdout

    def spawn(self, host, argv, **popen):
        process = subprocess.Popen(self.in_host(host, *argv), **popen)
        self._processes.append(process)
        return process

    def command_recorder(self):
        """Stubs for the programs of the fixed command lines, found by the
        command interpreter before the real ones. Each prints and records
        the command it was run as. Returns the environment that puts them
        first, for start_ktu, and a function that reads the records."""
        stubs = self.workdir / "stubs"
        stubs.mkdir(exist_ok=True)
        record = stubs / "record.txt"
        record.touch()
        if TARGET == "windows":
            windows_record = "Z:" + str(record).replace("/", "\\")
            for program in ("ipconfig", "arp"):
                (stubs / f"{program}.cmd").write_text(
                    f"@echo off\r\nset line={program} %*\r\n"
                    f"if \"%*\"==\"\" set line={program}\r\n"
                    f"echo %line%>>\"{windows_record}\"\r\necho stub: %line%\r\n")
            # Wine puts WINEPATH in front of the Windows search path.
            environment = {"WINEPATH": "Z:" + str(stubs).replace("/", "\\")}
        else:
            stub = stubs / "ip"
            stub.write_text(f'#!/bin/sh\necho "ip $*" >> "{record}"\necho "stub: ip $*"\n')
            stub.chmod(0o755)
            environment = {"PATH": f"{stubs}:{os.environ.get('PATH', '/usr/bin:/bin')}"}

        def recorded():
            return [line.strip() for line in record.read_text().splitlines()]
        return environment, recorded

    def forget(self, process):
        self._processes.remove(process)

    def is_lwip(self, host):
        return STACK == "lwip" and host.startswith("rx")

    def ipv4_addresses(self, host, device="eth0"):
        if self.is_lwip(host):
            # lwIP's addresses are nowhere in the namespace: those it
            # answers ARP for, with the MAC it was started with.
            mac = self._macs.get(host)
            if mac is None:
                return []
            shown = self.run(host, sys.executable, str(ARP_PROBE), "br0", "10.77.0", mac)
            return shown.split()
        shown = self.run(host, "ip", "-4", "-o", "address", "show", "dev", device)
        return [line.split()[3].split("/")[0] for line in shown.splitlines()]

    def udp_port_bound(self, host, port):
        # /proc/net is the reading process's namespace.
        table = self.run(host, "cat", "/proc/net/udp")
        ports = {int(line.split()[1].split(":")[1], 16) for line in table.splitlines()[1:]}
        return port in ports

    def ktu_command(self, runner=(), environment=None, program=None, arguments=()):
        """The tool's command line: `runner` goes in front (setpriv, say),
        `environment` is set for the tool alone, not for what starts it,
        `program` is KTU unless given, and `arguments` follow it."""
        settings = {}
        if self.wine_prefix:
            settings.update(self.wine_settings())
        settings.update(environment or {})
        tool = ["wine", program or KTU] if TARGET == "windows" else [program or KTU]
        variables = [f"{name}={value}" for name, value in settings.items()]
        return [*runner, *(["env", *variables] if variables else []), *tool, *arguments]

    def start_ktu(self, runner=(), cwd=None, program=None, environment=None, arguments=()):
        """Starts the tool in the PC namespace and waits until its endpoint is
        bound, so that a receiver started next is heard from its first report.
        `runner` goes in front of the tool's command line (setpriv, say);
        `cwd` is the work directory unless given; `program` is KTU unless
        given; `environment` is added to the tool's; `arguments` follow it."""
        ktu = Ktu(self, runner, cwd, program, environment, arguments)
        # Wine's first start in a prefix takes some seconds.
        wait_until(lambda: ktu.exited() or self.udp_port_bound("pc", TOOL_PORT),
                   30 if self.wine_prefix else 10, f"ktu to bind port {TOOL_PORT}")
        if not ktu.exited():
            self.check_containment(ktu.process.pid)
        return ktu

    def start_fleet(self, *arguments, stdin=None, answer=None, cwd=None, runner=()):
        """Starts ktu-fleet with `arguments` in the PC namespace. Its standard
        input is /dev/null, or a pipe that holds the bytes `stdin` and then
        ends; with `answer`, a pseudo-terminal on which that text is typed
        once the confirmation question is on standard error (end a line
        with "\\r", the Enter key). `cwd` is the work directory unless
        given; `runner` goes in front of it (setpriv, say)."""
        return Fleet(self, arguments, stdin, answer, cwd, runner)

    def run_fleet(self, *arguments, stdin=None, answer=None, cwd=None, timeout=None, runner=()):
        """ktu-fleet run to its end, as start_fleet starts it: a FleetRun.

        ktu-fleet never ends with 1 without a line on standard error, but
        Wine, on a busy machine, now and then ends a process with 1 before
        the program's own code runs, and WINEDEBUG=-all keeps it from saying
        why. Such a run under Wine is started once more, and the test's log
        says so; a program that really ends so ends so again."""
        run = self.start_fleet(*arguments, stdin=stdin, answer=answer, cwd=cwd,
                               runner=runner).finish(timeout)
        if self.wine_prefix and run.status == 1 and not run.stdout and not run.stderr:
            print(f"[{self.prefix}: ktu-fleet.exe {' '.join(arguments)} ended with 1 and wrote "
                  "nothing: started again]", file=sys.stderr)
            run = self.start_fleet(*arguments, stdin=stdin, answer=answer, cwd=cwd,
                                   runner=runner).finish(timeout)
        return run

    def check_containment(self, pid):
        """The tool's socket on its UDP port is in the PC namespace, held by
        the tool's process, and the machine's own namespace has none: Wine
        would open it wherever the prefix's wineserver runs."""
        own = subprocess.run(["ss", "-uanH", f"sport = :{TOOL_PORT}"], capture_output=True,
                             text=True, check=True).stdout
        if own.strip():
            raise AssertionError(f"a socket on UDP port {TOOL_PORT} in the machine's own "
                                 f"namespace: {own}")
        in_pc = self.run("pc", "ss", "-uanpH", f"sport = :{TOOL_PORT}")
        if f"pid={pid}," not in in_pc:
            raise AssertionError(f"no socket of ktu (pid {pid}) on UDP port {TOOL_PORT} in the PC "
                                 f"namespace: {in_pc!r}")

    def start_recorder(self, host, device="eth0"):
        """Records every UDP datagram that reaches `host`'s `device`; on lo,
        every one the host sends to itself."""
        recorder = Recorder(self, host, device)
        wait_until(recorder.ready, 10, f"the recorder at {host}")
        return recorder

    def filter_link(self, host, delay_ms, jitter_ms, duplicate_percent):
        """Delays every frame of `host`'s link by `delay_ms`, give or take
        `jitter_ms`, both ways, and sends `duplicate_percent` of them twice
        (lan.sh filter: a hub and a wire filter in the bridges' namespace)."""
        folder = self.workdir / f"filter-{host}"
        self._filters.append(folder)
        done = subprocess.run([str(LAN_SH), "filter", self.prefix, host, str(folder),
                               str(delay_ms), str(jitter_ms), str(duplicate_percent)],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise LanUnavailable(f"cannot filter the link: {done.stderr.strip()}")
        return folder

    def start_relay(self, drop, duplicate, seed):
        """Drops and duplicates the PC's UDP datagrams on their way to the
        bridge (a LAN made with relay=True). Returns the file of its counts."""
        stats = self.workdir / "relay.stats"
        stats.touch()
        self.spawn("br", [sys.executable, str(RELAY), "pc-eth0", "relay-pc", str(drop),
                          str(duplicate), str(seed), str(stats)], stdin=subprocess.DEVNULL)
        wait_until(lambda: stats.read_text().startswith("ready\n"), 10, "the relay")
        return stats

    def start_sim(self, receiver, *options, host="rx1", runner=(), program=None):
        """`runner` goes in front of the simulator's command line (taskset,
        say); `program` is another q41sim than the one built."""
        self._sim_count += 1
        if self.is_lwip(host):
            options = ("--stack", "lwip", *options)
            self._macs[host] = receiver.mac
        sim = Sim(self, host, receiver, options, self.workdir / f"{host}-{self._sim_count}",
                  runner, program)
        sim.wait_started()
        return sim


class Sim:
    def __init__(self, lan, host, receiver, options, base, runner=(), program=None):
        self.lan = lan
        self.host = host
        self.receiver = receiver
        self.markers = set()  # the payloads that catch_up sent
        self.log_path = base.with_suffix(".log")
        self.err_path = base.with_suffix(".err")
        with open(self.log_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = lan.spawn(host, [*runner, program or Q41SIM, *receiver.arguments(),
                                            *options],
                                     stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def wait_started(self):
        def started():
            if self.process.poll() is not None:
                raise AssertionError(f"q41sim ended with {self.process.returncode}: "
                                     f"{self.err_path.read_text()}")
            return any(isinstance(e, Note) and e.event == "start" for e in self.entries())
        wait_until(started, 10, "q41sim to start")

    def entries(self):
        text = self.log_path.read_text()
        # A line still being written has no line end yet.
        complete = text[: text.rfind("\n") + 1]
        return [parse_log_line(line) for line in complete.splitlines()]

    def datagrams(self, direction=None, port=None):
        """Datagrams received on (rx) or sent from (tx) the receiver's `port`."""
        found = []
        for entry in self.entries():
            if not isinstance(entry, Datagram):
                continue
            if direction and entry.direction != direction:
                continue
            own_port = entry.destination_port if entry.direction == "rx" else entry.source_port
            if port is not None and own_port != port:
                continue
            found.append(entry)
        return found

    def notes(self, event=None):
        return [e for e in self.entries() if isinstance(e, Note) and (not event or e.event == event)]

    def wait_for_datagrams(self, direction, port, count, timeout=5):
        """Waits for at least `count` of them and returns them all."""
        wait_until(lambda: len(self.datagrams(direction, port)) >= count, timeout,
                   f"{count} {direction} datagram(s) on port {port} at {self.host}")
        return self.datagrams(direction, port)

    def catch_up(self, address):
        """Sends a marker from the PC to the selection port at `address` and
        waits until it is logged: the receiver has then taken every datagram
        that reached that port before it. The marker names no receiver's MAC,
        so the receiver is no longer selected and passes over set-IP."""
        marker = os.urandom(6)
        self.markers.add(marker)
        peers.send_datagrams(self.lan, "pc", address, [(PORT_SELECT, marker)])
        wait_until(lambda: any(d.payload == marker for d in self.datagrams("rx", PORT_SELECT)), 5,
                   f"the marker at {self.host}")
        return marker

    def stop(self):
        code = end_process(self.process)
        self.lan.forget(self.process)
        return code

    def stderr(self):
        return self.err_path.read_text()


class Recorder:
    def __init__(self, lan, host, device="eth0"):
        self.log_path = lan.workdir / f"{host}-{device}-recorded.log"
        self.log_path.touch()
        self.process = lan.spawn(host, [sys.executable, str(RECORDER), device, str(self.log_path)],
                                 stdin=subprocess.DEVNULL)

    def ready(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the recorder ended with {self.process.returncode}")
        return self.log_path.read_text().startswith("ready\n")

    def datagrams(self):
        text = self.log_path.read_text()
        lines = text[: text.rfind("\n") + 1].splitlines()[1:]
        return [parse_log_line(f"0 rx {line}") for line in lines]


class Ktu:
    """The tool with pipes on its standard input and output."""

    def __init__(self, lan, runner=(), cwd=None, program=None, environment=None, arguments=()):
        self.lan = lan
        self.process = lan.spawn("pc", lan.ktu_command(runner, environment, program, arguments),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=cwd or lan.workdir, bufsize=0)
        self._out = bytearray()
        self._err = bytearray()
        self._ended = False
        self._changed = threading.Condition()
        self._position = 0
        self._readers = [
            threading.Thread(target=self._pump, args=(self.process.stdout, self._out, True),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.process.stderr, self._err, False),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, sink, is_stdout):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self._changed:
                if not chunk:
                    if is_stdout:
                        self._ended = True
                    self._changed.notify_all()
                    return
                sink.extend(chunk)
                self._changed.notify_all()

    def exited(self):
        return self.process.poll() is not None

    def send(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def expect(self, text, timeout=5.0):
        """The next output is exactly `text`."""
        wanted = text.encode()
        end = self._position + len(wanted)
        with self._changed:
            self._changed.wait_for(lambda: len(self.output()) >= end or self._ended, timeout)
            seen = self.output()
            got = seen[self._position:end]
        if got != wanted:
            raise AssertionError(
                f"ktu output differs\n expected: {wanted!r}\n      got: {got!r}\n"
                f"    so far: {seen!r}\n   stderr: {bytes(self._err)!r}")
        self._position = end

    def read_until(self, text, timeout):
        """The output from here up to and including the next `text`."""
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        with self._changed:
            while (found := self.output().find(wanted, self._position)) < 0:
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise AssertionError(f"no {wanted!r} in ktu output: "
                                         f"{self.output()[self._position:]!r}")
                self._changed.wait(left)
            end = found + len(wanted)
            got = self.output()[self._position:end]
        self._position = end
        return got.decode(errors="replace")

    def output(self):
        """Everything the tool has written so far, normalised."""
        return normalise_output(bytes(self._out), complete=self._ended)

    def expect_nothing_more(self, wait=0.3):
        time.sleep(wait)
        with self._changed:
            rest = self.output()[self._position:]
        if rest:
            raise AssertionError(f"unexpected ktu output: {rest!r}")

    def errors(self):
        with self._changed:
            return bytes(self._err)

    def wait_exit(self, timeout=5.0, quiet=True):
        """Waits for the process to end; its output must have been read up to
        its end and, when `quiet`, nothing may have gone to standard error."""
        code = self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        self.lan.forget(self.process)
        with self._changed:
            rest = self.output()[self._position:]
            err = bytes(self._err)
        if rest:
            raise AssertionError(f"unexpected ktu output before its end: {rest!r}")
        if err and quiet:
            raise AssertionError(f"ktu wrote to standard error: {err!r}")
        return code

    def stop(self):
        end_process(self.process)
        self.lan.forget(self.process)


@dataclasses.dataclass
class FleetRun:
    """How one run of ktu-fleet ended: its exit status and what it wrote to
    standard output and error, normalised as the Linux build writes them."""

    status: int
    stdout: str
    stderr: str

    def objects(self):
        """Standard output read as JSON Lines."""
        return json_lines(self.stdout)

    def __str__(self):
        return f"status {self.status}\n--- stdout:\n{self.stdout}--- stderr:\n{self.stderr}---"


def json_lines(text):
    """The objects of `text`, which must hold one JSON object per line and
    nothing else, each line ended."""
    objects = []
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if not line.endswith("\n"):
            raise AssertionError(f"line {number} has no line end: {line!r}")
        try:
            value = json.loads(line)
        except json.JSONDecodeError as error:
            raise AssertionError(f"line {number} is no JSON ({error}): {line!r}") from None
        if not isinstance(value, dict):
            raise AssertionError(f"line {number} is no JSON object: {line!r}")
        objects.append(value)
    return objects


class Fleet:
    """ktu-fleet, started by Lan.start_fleet, with pipes on its standard
    output and error."""

    def __init__(self, lan, arguments, stdin=None, answer=None, cwd=None, runner=()):
        self.lan = lan
        self._terminal = None
        if answer is not None:
            self._terminal, source = pty.openpty()
        elif stdin is None:
            source = subprocess.DEVNULL
        else:
            source = subprocess.PIPE
        try:
            # The cache of heard MACs goes to the LAN's folder (under Wine,
            # the prefix's local application data is there already).
            environment = {"XDG_CACHE_HOME": str(lan.cache_folder())}
            self.process = lan.spawn("pc", [*lan.ktu_command(runner, program=FLEET,
                                                             environment=environment),
                                            *arguments],
                                     stdin=source, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd or lan.workdir)
        finally:
            if self._terminal is not None:
                os.close(source)
        self._out = bytearray()
        self._err = bytearray()
        self._changed = threading.Condition()
        self._threads = [threading.Thread(target=self._pump, args=(self.process.stdout, self._out),
                                          daemon=True),
                         threading.Thread(target=self._pump, args=(self.process.stderr, self._err),
                                          daemon=True)]
        if answer is not None:
            self._threads.append(threading.Thread(target=self._type, args=(answer,), daemon=True))
        for thread in self._threads:
            thread.start()
        if stdin is not None and answer is None:
            try:
                self.process.stdin.write(stdin)
                self.process.stdin.close()
            except BrokenPipeError:
                pass  # it ended without reading

    def _pump(self, stream, sink):
        while chunk := os.read(stream.fileno(), 65536):
            with self._changed:
                sink.extend(chunk)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _type(self, answer):
        # Typed once the question is asked, and again until the program goes
        # on: Wine's console for a terminal drops what was typed before it
        # reads. What the terminal shows is read and dropped, so that it
        # never stops a writer.
        def output():
            return len(self._out) + len(self._err)

        with self._changed:
            asked = self._changed.wait_for(
                lambda: FLEET_QUESTION_END in normalise_output(bytes(self._err), complete=False)
                or self.process.poll() is not None, 60)
            seen = output()
        os.set_blocking(self._terminal, False)
        while asked and self.process.poll() is None:
            try:
                while os.read(self._terminal, 4096):
                    pass
            except (BlockingIOError, OSError):
                pass
            try:
                os.write(self._terminal, answer.encode())
            except OSError:
                return  # the terminal's other end is closed: it has ended
            with self._changed:
                if self._changed.wait_for(lambda: output() > seen or
                                          self.process.poll() is not None, 0.5):
                    return

    def stdout_so_far(self):
        """What it has written to standard output until now, as bytes."""
        with self._changed:
            return normalise_output(bytes(self._out), complete=False)

    def stderr_so_far(self):
        """What it has written to standard error until now, as bytes."""
        with self._changed:
            return normalise_output(bytes(self._err), complete=False)

    def wait_bound(self):
        """Waits until it has bound its UDP port, and checks where."""
        wait_until(lambda: self.process.poll() is not None or
                   self.lan.udp_port_bound("pc", TOOL_PORT),
                   30 if self.lan.wine_prefix else 10, f"ktu-fleet to bind port {TOOL_PORT}")
        if self.process.poll() is None:
            self.lan.check_containment(self.process.pid)

    def finish(self, timeout=None):
        """Waits for its end, `timeout` seconds at most, and returns a
        FleetRun."""
        if timeout is None:
            # Wine's start in a prefix takes some seconds.
            timeout = 90 if self.lan.wine_prefix else 60
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            end_process(self.process)
            raise AssertionError(f"ktu-fleet did not end within {timeout} s\n--- stdout:\n"
                                 f"{bytes(self._out)!r}\n--- stderr:\n{bytes(self._err)!r}"
                                 ) from None
        finally:
            for thread in self._threads:
                thread.join(5)
            self.lan.forget(self.process)
            if self._terminal is not None:
                os.close(self._terminal)
        return FleetRun(self.process.returncode,
                        normalise_output(bytes(self._out)).decode(errors="replace"),
                        normalise_output(bytes(self._err)).decode(errors="replace"))


class LanTestCase(unittest.TestCase):
    """Each test gets a LAN of its own in self.lan. Outside CI a machine that
    cannot build one skips the test; in CI that is a failure."""

    receivers = 1
    foreign = False
    office = None
    relay = False

    def run(self, result=None):
        reason = skip_reason(self.id())
        if reason:
            method = getattr(self, self._testMethodName)
            setattr(self, self._testMethodName, unittest.skip(reason)(method))
        return super().run(result)

    def setUp(self):
        self.lan = self.make_lan(self.receivers, self.foreign, self.office, self.relay)

    def make_lan(self, receivers=1, foreign=False, office=None, relay=False):
        lan = Lan(receivers, foreign, office, relay)
        try:
            lan.up()
        except LanUnavailable as error:
            if os.environ.get("CI") == "true":
                raise AssertionError(f"{error} (CI=true: the LAN is required)") from error
            raise unittest.SkipTest(str(error)) from error
        self.addCleanup(lan.down)
        return lan

    def start(self, receiver=None, *options, host="rx1"):
        """The usual start: the tool, then one receiver; the tool shows the
        banner, the receiver's status and the first prompt."""
        receiver = receiver or Receiver(host_address(host))
        ktu = self.lan.start_ktu()
        sim = self.lan.start_sim(receiver, *options, host=host)
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        # The receiver takes its ports in turns, so a command typed at once
        # could be logged before the selection message that came first.
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        return ktu, sim

    def finish(self, ktu):
        ktu.send("exit\n")
        self.assertEqual(ktu.wait_exit(), 0)

    def write_file(self, name, data):
        path = self.lan.workdir / name
        path.write_bytes(data)
        return path
