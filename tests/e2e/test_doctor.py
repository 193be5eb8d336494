"""ktu-fleet doctor on the test LAN: each of its checks failing and
passing, as the PC's network is changed under it. It sends nothing."""

import re

import harness
from fleet import PC_INTERFACE, RECEIVER_KEYS
from harness import TOOL_PORT, LanTestCase, Receiver, end_process, wait_until
from peers import PortHolder

CHECK_KEYS = ["type", "name", "status", "detail", "remedy"]
MAC = "00-0a-b5-00-00-01"
# Where the wait means nothing, the shortest listen; else long enough to hear
# a receiver that reports five times a second.
SHORT = "0.5"
LISTEN = "1"


def on_linux():
    return harness.TARGET == "linux"


class DoctorTestCase(LanTestCase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        # The PC's filter as the host's happens to be is no baseline.
        self.set_filter(all=0, eth0=0)

    def set_filter(self, **values):
        for name, value in values.items():
            self.lan.run("pc", "sysctl", "-qw", f"net.ipv4.conf.{name}.rp_filter={value}")

    def start_receiver(self, receiver=None, *options):
        receiver = receiver or Receiver("10.77.0.10", mac=MAC)
        return self.lan.start_sim(receiver, "--interval-ms", "200", *options)

    def doctor(self, *options, listen=LISTEN):
        return self.lan.run_fleet("doctor", "--listen", listen, *options)

    def checks(self, run, name):
        """The lines of the checks called `name`, as "status: detail",
        remedy cut off."""
        found = []
        for line in run.stdout.splitlines():
            shown = re.fullmatch(r"(ok|warn|fail) +([^:]+): (.*)", line)
            self.assertIsNotNone(shown, run)
            if shown.group(2) == name:
                detail = shown.group(3).split("; ", 1)[0]
                found.append(f"{shown.group(1)}: {detail}")
        return found

    def assert_checks(self, run, name, *expected):
        """Each line of the checks `name` matches the regular expression of
        `expected` in its place."""
        found = self.checks(run, name)
        self.assertEqual(len(found), len(expected), run)
        for line, pattern in zip(found, expected):
            self.assertRegex(line, pattern, run)


class OneSegmentTest(DoctorTestCase):
    def test_a_sound_pc_passes_and_nothing_is_sent(self):
        wire = self.lan.start_recorder("br", device="pc-eth0")
        self.start_receiver()
        run = self.doctor()
        self.assertEqual(run.status, 0, run)
        self.assert_checks(run, "interface", rf"^ok: {PC_INTERFACE} has 10\.77\.0\.1/24$")
        self.assert_checks(run, "port", r"^ok: UDP port 6482 is free$")
        self.assert_checks(run, "receiver", rf"^ok: {MAC} at 10\.77\.0\.10 on {PC_INTERFACE}$")
        self.assert_checks(run, "listen", r"^ok: 1 receiver heard in 1 s$")
        if on_linux():
            self.assert_checks(run, "rp_filter", r"^ok: eth0: 0 \(all 0, the larger applies\)$")
        self.assertEqual(self.checks(run, "subnets"), [])  # one interface: nothing to compare
        if not on_linux():
            # Wine makes the firewall's policy object but implements none of
            # its answers: the state cannot be read there, and doctor says so.
            self.assert_checks(run, "firewall", r"^warn: cannot be read: reading the active "
                                                r"profile failed with 0x80004001$")

        run = self.doctor("--json")
        self.assertEqual(run.status, 0, run)
        objects = run.objects()
        for each in objects:
            keys = (CHECK_KEYS if each["type"] == "check"
                    else ["type", *(key for key in RECEIVER_KEYS if key != "type"), "status",
                          "detail", "remedy"])
            self.assertEqual(list(each), keys, each)
            self.assertIn(each["status"], ("ok", "warn", "fail"))
        [receiver] = [each for each in objects if each["type"] == "receiver"]
        self.assertEqual((receiver["mac"], receiver["address"], receiver["interface"],
                          receiver["status"], receiver["remedy"]),
                         (MAC, "10.77.0.10", PC_INTERFACE, "ok", None))
        # The text is there too, on standard error.
        self.assertRegex(run.stderr, r"(?m)^ok +listen: 1 receiver heard")

        self.assertEqual([d for d in wire.datagrams() if d.source == "10.77.0.1"], [])
        # What it heard is kept for the completion of --mac.
        cached = self.lan.cache_folder() / "ktu" / "heard-macs"
        self.assertEqual(cached.read_text(), MAC + "\n")

    def test_an_interface_without_an_address(self):
        self.lan.run("pc", "ip", "-4", "address", "flush", "dev", "eth0")
        self.start_receiver()
        run = self.doctor()
        self.assertEqual(run.status, 1, run)
        self.assert_checks(run, "interface", rf"^warn: {PC_INTERFACE} is up with no IPv4 address$")
        # Its reports arrive all the same, but nothing it sends reaches the PC.
        self.assert_checks(run, "receiver",
                           rf"^fail: {MAC} at 10\.77\.0\.10 on {PC_INTERFACE} cannot answer: "
                           rf"this PC has no IPv4 address on {PC_INTERFACE}$")

    def test_rp_filter_2_and_a_receiver_outside_the_subnet(self):
        # The PC moves to 10.99.0.0/24 and keeps no route to the receiver's.
        self.lan.run("pc", "ip", "-4", "address", "flush", "dev", "eth0")
        self.lan.run("pc", "ip", "address", "add", "10.99.0.1/24", "dev", "eth0")
        self.set_filter(all=2, eth0=2)
        self.start_receiver()
        run = self.doctor()
        self.assertEqual(run.status, 1, run)
        if on_linux():
            self.assert_checks(run, "rp_filter", r"^warn: eth0: 2 \(all 2, the larger applies\): "
                                                 r"loose, ")
            self.assertRegex(run.stdout, r"(?m)^warn +rp_filter: .*; sudo sysctl net\.ipv4\.conf"
                                         r"\.eth0\.rp_filter=0 net\.ipv4\.conf\.all\.rp_filter=0, ")
        # The kernel drops its reports: nothing is heard.
        self.assert_checks(run, "receiver")
        self.assert_checks(run, "listen", r"^fail: no receiver heard in 1 s$")

        self.set_filter(all=0, eth0=0)
        run = self.doctor()
        self.assertEqual(run.status, 1, run)
        if on_linux():
            self.assert_checks(run, "rp_filter", r"^ok: eth0: 0 ")
        self.assert_checks(run, "receiver",
                           rf"^fail: {MAC} at 10\.77\.0\.10 on {PC_INTERFACE} cannot answer: "
                           r"it is in none of this PC's subnets there \(10\.99\.0\.0/24\)$")
        self.assert_checks(run, "listen", r"^ok: 1 receiver heard")

    def test_the_port_held(self):
        holder = PortHolder(self.lan, "pc", TOOL_PORT)
        run = self.doctor(listen=SHORT)
        self.assertEqual(run.status, 1, run)
        # Root sees every process of the namespace: the holder is named. Wine
        # names only the programs of its own prefix.
        holder_name = (r"python3 \(pid \d+\)" if on_linux()
                       else r"another program \(the platform does not tell which\)")
        self.assert_checks(run, "port", rf"^fail: UDP port 6482 is held by {holder_name}$")
        self.assert_checks(run, "listen", r"^fail: not listened: ")
        self.assertEqual(holder.release(), 0)

        # A ktu window left open, the commonest holder.
        ktu = self.lan.start_ktu()
        run = self.doctor(listen=SHORT)
        program = "ktu" if on_linux() else r"ktu\.exe"
        self.assert_checks(run, "port", rf"^fail: UDP port 6482 is held by {program} "
                                        rf"\(pid \d+\)$")
        # Still waiting for a receiver, it reads no command: it is ended.
        end_process(ktu.process)
        wait_until(lambda: not self.lan.udp_port_bound("pc", TOOL_PORT), 10, "the port freed")
        run = self.doctor(listen=SHORT)
        self.assert_checks(run, "port", r"^ok: UDP port 6482 is free$")

    def test_a_receiver_at_0_0_0_0(self):
        self.lan.unconfigure("rx1")
        self.start_receiver(Receiver("0.0.0.0", mac=MAC))
        run = self.doctor()
        self.assertEqual(run.status, 1, run)
        self.assert_checks(run, "receiver", rf"^fail: {MAC} at 0\.0\.0\.0 on {PC_INTERFACE} has "
                                            r"no address: only ip reaches it$")


class TwoInterfacesTest(DoctorTestCase):
    """The PC's eth1 on an office segment, 10.78.0.0/24."""

    office = "none"

    def test_two_interfaces_in_one_subnet(self):
        self.set_filter(eth1=0)
        run = self.doctor(listen=SHORT)
        self.assert_checks(run, "subnets", r"^ok: no two interfaces share a subnet$")
        self.assert_checks(run, "interface", r"^ok: eth0 has 10\.77\.0\.1/24$",
                           r"^ok: eth1 has 10\.78\.0\.1/24$")

        self.lan.run("pc", "ip", "address", "add", "10.77.0.2/24", "dev", "eth1")
        run = self.doctor(listen=SHORT)
        self.assert_checks(run, "subnets", r"^warn: eth0 and eth1 are both in 10\.77\.0\.0/24: ")
        if on_linux():
            # Strict filtering on either makes it a failure.
            self.set_filter(eth1=1)
            run = self.doctor(listen=SHORT)
            self.assert_checks(run, "subnets", r"^fail: eth0 and eth1 are both in 10\.77\.0\.0/24,"
                                               r" and rp_filter 1 drops ")
            self.assert_checks(run, "rp_filter", r"^ok: eth0: 0 ", r"^warn: eth1: 1 .*: strict, ")
