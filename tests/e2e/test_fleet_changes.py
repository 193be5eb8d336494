"""ktu-fleet erase, eraseconfig, run, ip and mac on a segment of three
receivers: each reaches the one named alone, the destructive ones are
confirmed first, and ip checks who moved."""

import unittest

from fleet import (FAILED, MOVE_KEYS, OK, PC_ADDRESS, REFUSED, TARGET_KEYS, USAGE,
                   FleetTestCase, summary, three_receivers)
from harness import (PORT_ERASE, PORT_ERASE_CONFIG, PORT_RUN, PORT_SELECT, PORT_SET_IP,
                     PORT_SET_MAC)

NEW_ADDRESS = "10.77.0.50"
NEW_MAC = "00-0a-b5-00-00-63"
DISCARD_PORT = 9


def window(command):
    """A short --listen for `command`: ip and mac take none below 10 s."""
    return "10" if command in ("ip", "mac") else "2"


class ChangeTestCase(FleetTestCase):
    def work(self, *arguments, **options):
        """Runs a command with --json and the shortest window it takes;
        returns the run, its one target's object and the summary."""
        run = self.fleet(*arguments, "--json", "--listen", window(arguments[0]), **options)
        objects = run.objects()
        self.assertEqual(len(objects), 2, run)
        return run, objects[0], objects[1]

    def assert_took(self, marks, n, ports, broadcast=()):
        """Since `marks` the PC sent the selection of rx`n`, then one request
        on each of `ports`: to rx`n`, or as a broadcast on those of
        `broadcast`; each receiver took what was meant for it, no more.
        Returns what each took."""
        taken, sent = self.traffic_since(marks)
        # ip's probe of the new address, where it goes by the neighbour
        # table (the Windows build under Wine): an empty datagram to the
        # discard port, which no receiver takes.
        sent = [d for d in sent if (d.destination_port, d.payload) != (DISCARD_PORT, b"")]
        target = self.rx[n - 1]
        self.assertEqual([(d.destination, d.destination_port) for d in sent],
                         [("255.255.255.255", PORT_SELECT)] +
                         [("255.255.255.255" if port in broadcast else self.addresses[n - 1], port)
                          for port in ports])
        self.assertEqual(self.selections(sent), [target.mac_bytes()])
        for k, datagrams in enumerate(taken, 1):
            self.assertCountEqual([d.destination_port for d in datagrams],
                                  [PORT_SELECT, *(ports if k == n else broadcast)], f"rx{k}")
        return taken

    def neighbour(self, address):
        return self.lan.run("pc", "ip", "neighbour", "show", address, "dev", "eth0").strip()


class CommandTest(ChangeTestCase):
    def test_erase_eraseconfig_and_run_reach_the_one_named_alone(self):
        self.start_receivers()
        # run starts the application, which destroys nothing: it takes no --yes.
        rows = [("erase", 1, PORT_ERASE, 8008, ["--yes"]),
                ("eraseconfig", 2, PORT_ERASE_CONFIG, 8015, ["--yes"]),
                ("run", 3, PORT_RUN, 8000, [])]
        for command, n, port, code, confirmed in rows:
            with self.subTest(command=command):
                receiver = self.rx[n - 1]
                marks = self.marks()
                run, target, last = self.work(command, "--mac", receiver.mac, *confirmed)
                self.assert_status(run, OK)
                self.assertCountEqual(target, TARGET_KEYS)
                self.assertEqual({key: target[key] for key in
                                  ("mac", "address", "operation", "ok", "code", "error", "image")},
                                 {"mac": receiver.mac, "address": receiver.ip,
                                  "operation": command, "ok": True, "code": code, "error": None,
                                  "image": None})
                self.assertEqual(last, summary(1, 0, 1))
                self.assert_took(marks, n, [port])

        # It says what it did in a line, off a terminal too.
        run = self.fleet("run", "--mac", self.rx[1].mac, "--listen", "2", stdin=b"")
        self.assert_status(run, OK)
        line, last = run.stdout.splitlines()
        self.assertTrue(line.startswith(f"{self.rx[1].mac} {self.rx[1].ip} run: ok"), run)
        self.assertIn("code 8000", line)
        self.assertEqual(last, "1 ok, 0 failed")

        run = self.fleet("status", "--all", "--json", "--listen", "1")
        self.assert_status(run, OK)
        self.assertCountEqual(self.receivers_in(run),
                              [self.expected_receiver(1, application=""),
                               self.expected_receiver(2),
                               self.expected_receiver(3)])


class ConfirmationTest(ChangeTestCase):
    def test_the_question_at_a_terminal(self):
        self.start_receivers()
        both = f"{self.rx[0].mac},{self.rx[1].mac}"
        marks = self.marks()
        for answer in ("n\r", "\r", "yess\r"):
            with self.subTest(answer=answer):
                run = self.fleet("erase", "--mac", both, "--listen", "2", answer=answer)
                self.assert_status(run, REFUSED)
                # Asked once on standard error, naming each target.
                asked = run.stderr
                self.assertEqual(asked.count("[y/N]"), 1, run)
                for receiver in self.rx[:2]:
                    self.assertIn(receiver.mac, asked)
                    self.assertIn(receiver.ip, asked)
                    self.assertIn(receiver.application, asked)
        self.assert_nothing_sent(marks)

        run = self.fleet("erase", "--mac", both, "--listen", "2", answer="yes\r")
        self.assert_status(run, OK)
        taken = self.received_since(marks)
        requests = [[d.destination_port for d in datagrams if d.destination_port != PORT_SELECT]
                    for datagrams in taken]
        self.assertEqual(requests, [[PORT_ERASE], [PORT_ERASE], []])


class IpTest(ChangeTestCase):
    def test_ip_moves_the_one_named_and_refuses_what_is_unsafe(self):
        self.start_receivers()
        first, second, third = self.rx
        marks = self.marks()
        # Well formed but unsafe is 4; malformed, a usage error.
        refusals = [
            [first.mac, second.ip, REFUSED],  # another receiver is there
            [f"{first.mac},{second.mac}", NEW_ADDRESS, REFUSED],
            [first.mac, "10.77.0.050", USAGE],
            [first.mac, "10.77.0", USAGE],
            [first.mac, "0.0.0.0", REFUSED],
            [first.mac, "255.255.255.255", REFUSED],
            [first.mac, "224.0.0.1", REFUSED],
        ]
        for mac, address, status in refusals:
            with self.subTest(mac=mac, address=address):
                run = self.fleet("ip", "--mac", mac, address, "--yes")
                self.assert_status(run, status)
                self.assert_error_line(run)

        # Off a terminal, only --yes confirms; an answer in a pipe does not.
        unconfirmed = [
            ["erase", "--mac", first.mac],
            ["eraseconfig", "--all"],
            ["ip", "--mac", first.mac, NEW_ADDRESS],
            ["mac", "--mac", first.mac, NEW_MAC],
        ]
        for arguments in unconfirmed:
            for stdin in (None, b"yes\n"):
                with self.subTest(arguments=arguments, stdin=stdin):
                    # Refused before listening, whatever the window.
                    run = self.fleet(*arguments, stdin=stdin)
                    self.assert_status(run, REFUSED)
                    self.assert_error_line(run)
        self.assert_nothing_sent(marks)

        run, target, last = self.work("ip", "--mac", second.mac, NEW_ADDRESS, "--yes")
        self.assert_status(run, OK)
        self.assertCountEqual(target, TARGET_KEYS + MOVE_KEYS)
        self.assertEqual({key: target[key] for key in ("mac", "operation", "ok", *MOVE_KEYS)},
                         {"mac": second.mac, "operation": "ip", "ok": True,
                          "address_before": second.ip, "address_after": NEW_ADDRESS,
                          "others_moved": []})
        self.assertEqual(last, summary(1, 0, 1))
        self.assertEqual([self.lan.ipv4_addresses(host) for host in ("rx1", "rx2", "rx3")],
                         [[first.ip], [NEW_ADDRESS], [third.ip]])
        self.addresses[1] = NEW_ADDRESS
        taken = self.assert_took(marks, 2, [PORT_SET_IP], [PORT_SET_IP])
        for datagrams in taken:
            [request] = [d for d in datagrams if d.destination_port == PORT_SET_IP]
            self.assertEqual((request.destination, request.payload),
                             ("255.255.255.255", bytes([10, 77, 0, 50])))

        run = self.fleet("list", "--json", "--listen", "1")
        self.assert_status(run, OK)
        self.assertCountEqual(self.receivers_in(run),
                              [self.expected_receiver(1),
                               self.expected_receiver(2, address=NEW_ADDRESS),
                               self.expected_receiver(3)])

        # A receiver moved to the PC's own address would be lost to it.
        marks = self.marks()
        run = self.fleet("ip", "--mac", third.mac, PC_ADDRESS, "--yes")
        self.assert_status(run, REFUSED)
        self.assert_nothing_sent(marks, run)
        self.assertEqual(self.lan.ipv4_addresses("rx3"), [third.ip])


class IgnoredSelectionTest(ChangeTestCase):
    def test_when_every_receiver_moves_the_others_are_named(self):
        self.start_receivers("--ignore-selection")
        first, second, third = self.rx
        run, target, last = self.work("ip", "--mac", first.mac, NEW_ADDRESS, "--yes")
        self.assert_status(run, FAILED)
        self.assertEqual((target["ok"], target["address_before"], target["address_after"]),
                         (False, first.ip, NEW_ADDRESS))
        self.assertCountEqual(target["others_moved"], [second.mac, third.mac])
        self.assertEqual(last, summary(0, 1, 1))
        # The text for people names them too.
        self.assertIn(second.mac, run.stderr)
        self.assertIn(third.mac, run.stderr)
        self.assertEqual([self.lan.ipv4_addresses(host) for host in ("rx1", "rx2", "rx3")],
                         [[NEW_ADDRESS]] * 3)


class MacTest(ChangeTestCase):
    def test_mac_changes_one_and_each_refusal_fails(self):
        receivers = three_receivers()
        receivers[1].application = ""
        self.start_receivers(receivers=receivers,
                             each={"rx1": ["--mac-locked", "--replies", f"{PORT_ERASE}=8013"]})
        first, second, third = self.rx
        rows = [
            (["mac", "--mac", first.mac, "00-0a-b5-00-00-61", "--yes"], 8007),
            # Not the maker's prefix.
            (["mac", "--mac", second.mac, "00-1b-c5-00-00-62", "--yes"], 8011),
            # No application to start.
            (["run", "--mac", second.mac], 8009),
            # No code of erase's.
            (["erase", "--mac", first.mac, "--yes"], 8013),
        ]
        for arguments, code in rows:
            with self.subTest(arguments=arguments):
                run, target, last = self.work(*arguments)
                self.assert_status(run, FAILED)
                self.assertEqual((target["operation"], target["ok"], target["code"]),
                                 (arguments[0], False, code))
                self.assertEqual(last, summary(0, 1, 1))

        marks = self.marks()
        run, target, last = self.work("mac", "--mac", third.mac, NEW_MAC, "--yes")
        self.assert_status(run, OK)
        self.assertEqual((target["operation"], target["ok"], target["code"]), ("mac", True, 8000))
        self.assertEqual(last, summary(1, 0, 1))
        taken = self.assert_took(marks, 3, [PORT_SET_MAC])
        [request] = [d for d in taken[2] if d.destination_port == PORT_SET_MAC]
        self.assertEqual(request.payload, bytes.fromhex(NEW_MAC.replace("-", "")))

        run = self.fleet("status", "--all", "--json", "--listen", "1")
        self.assert_status(run, OK)
        self.assertCountEqual(self.receivers_in(run),
                              [self.expected_receiver(1, application=""),
                               self.expected_receiver(2),
                               self.expected_receiver(3, mac=NEW_MAC)])

    def test_the_next_request_waits_for_no_neighbour_entry_to_age(self):
        self.start_receivers()
        first, second, third = self.rx
        # Requests leave the PC a neighbour entry of each.
        run = self.fleet("run", "--all", "--listen", "1")
        self.assert_status(run, OK)
        for receiver in self.rx:
            self.assertNotEqual(self.neighbour(receiver.ip), "")

        run = self.fleet("mac", "--mac", third.mac, NEW_MAC, "--yes")
        self.assert_status(run, OK)
        # Its entry alone is gone.
        self.assertEqual(self.neighbour(third.ip), "", run)
        self.assertNotEqual(self.neighbour(first.ip), "")
        self.assertNotEqual(self.neighbour(second.ip), "")

        # A receiver's interface takes the new MAC as well; the PC finds it
        # at once, with no entry of the old one to age. (An lwIP receiver
        # keeps the hardware address it started with.)
        if not self.lan.is_lwip("rx3"):
            self.lan.run("rx3", "ip", "link", "set", "dev", "eth0", "address",
                         NEW_MAC.replace("-", ":"))
        run, target, _ = self.work("run", "--mac", NEW_MAC, "--timeout", "1")
        self.assert_status(run, OK)
        self.assertEqual(target["code"], 8000)

if __name__ == "__main__":
    unittest.main()
