"""ktu-fleet reaches the receiver named and no other: never an address that
reaches a whole subnet or that two MACs share, never with a window too
short to hear a receiver that reports as seldom as it may, never at an
address its target has left; and "ok" after a load only with the target's
own report."""

import os
import signal
import unittest

from fleet import (FAILED, LOADED, OK, REFUSED, USAGE, FleetTestCase, summary,
                   three_receivers)
from harness import PORT_LOAD_BLOCK, image, wait_until

BROADCAST = "10.77.0.255"
NETWORK = "10.77.0.0"
SHARED = "10.77.0.14"
NEW_ADDRESS = "10.77.0.50"
NEW_MAC = "00-0a-b5-00-00-63"


class GuardTestCase(FleetTestCase):
    def move(self, n, address):
        """rx`n` moves to `address` unasked (its --move-on-signal), as ktu or
        a reset would move it; returns once it reports from there."""
        sim = self.sims[n - 1]
        os.kill(sim.process.pid, signal.SIGUSR1)
        wait_until(lambda: any(d.source == address for d in sim.datagrams("tx")), 5,
                   f"rx{n} to report from {address}")
        self.addresses[n - 1] = address

    def assert_refused_and_nothing_sent(self, marks, run):
        self.assert_status(run, REFUSED)
        self.assert_error_line(run)
        self.assert_nothing_sent(marks, run)


class BroadcastAndSharedAddressTest(GuardTestCase):
    def test_no_unicast_goes_to_an_address_that_reaches_more_than_one(self):
        self.start_receivers(each={"rx1": ["--move-on-signal", BROADCAST],
                                          "rx2": ["--move-on-signal", SHARED],
                                          "rx3": ["--move-on-signal", SHARED]})
        first, second, third = self.rx
        self.write_file("fw.bin", image(1500, 7))

        # ip refuses the subnet's broadcast and network address at once.
        marks = self.marks()
        for address in (BROADCAST, NETWORK):
            with self.subTest(address=address):
                run = self.fleet("ip", "--mac", first.mac, address, "--yes")
                self.assert_refused_and_nothing_sent(marks, run)
                self.assertIn(f"{address} is the ", run.stderr)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), [first.ip])

        # rx1 on the broadcast address, as ktu could put it there; rx2 and
        # rx3 on one address, as two units reset to one factory address.
        for n, address in ((1, BROADCAST), (2, SHARED), (3, SHARED)):
            self.move(n, address)
        # A unicast to the shared address reaches one of them only: the
        # markers that show each has taken all go to the broadcast address.
        self.addresses[1:] = [BROADCAST, BROADCAST]
        marks = self.marks()
        rows = [
            (["erase", "--mac", first.mac, "--yes"], [BROADCAST, "ktu-fleet ip --mac"]),
            (["load", "fw.bin", "--mac", first.mac], [BROADCAST, "ktu-fleet ip --mac"]),
            (["eraseconfig", "--mac", first.mac, "--yes"], [BROADCAST, "ktu-fleet ip --mac"]),
            (["erase", "--mac", second.mac, "--yes"], [SHARED, second.mac, third.mac]),
            (["run", "--mac", third.mac], [SHARED, second.mac, third.mac]),
        ]
        for arguments, named in rows:
            with self.subTest(arguments=arguments):
                run = self.fleet(*arguments, "--listen", "2")
                self.assert_status(run, REFUSED)
                for text in named:
                    self.assertIn(text, run.stderr)
        self.assert_nothing_sent(marks)

        # The remedy: ip moves rx2 off the shared address, rx3 staying.
        run = self.fleet("ip", "--mac", second.mac, NEW_ADDRESS, "--yes", "--json")
        self.assert_status(run, OK)
        target, last = run.objects()
        self.assertEqual((target["address_after"], target["others_moved"]), (NEW_ADDRESS, []))
        self.assertEqual(last, summary(1, 0, 1))
        self.assertEqual([self.lan.ipv4_addresses(host) for host in ("rx2", "rx3")],
                         [[NEW_ADDRESS], [SHARED]])


class WindowTest(GuardTestCase):
    def test_ip_mac_and_erase_hear_a_receiver_that_reports_every_five_seconds(self):
        # rx2 is rx1's twin, with its MAC, and reports every 5 s, as it may.
        receivers = three_receivers()
        receivers[1].mac = receivers[0].mac
        self.start_receivers(each={"rx2": ["--interval-ms", "5000"]}, receivers=receivers)
        first, slow, third = self.rx
        # A unicast to either twin may reach the other, which an embedded
        # stack gives the same hardware address: the markers go to both.
        self.addresses[:2] = [BROADCAST, BROADCAST]
        marks = self.marks()
        for arguments in (["ip", "--mac", first.mac, NEW_ADDRESS, "--yes", "--listen", "2"],
                          ["ip", "--mac", third.mac, slow.ip, "--yes", "--listen", "1"],
                          ["mac", "--mac", third.mac, NEW_MAC, "--yes", "--listen", "9.999"]):
            with self.subTest(arguments=arguments):
                run = self.fleet(*arguments)
                self.assert_status(run, USAGE)
                self.assertIn("--listen", run.stderr)
        # The default window hears the slow one: the twin is ambiguous, and
        # its address another receiver's.
        for arguments in (["ip", "--mac", first.mac, NEW_ADDRESS, "--yes"],
                          ["ip", "--mac", third.mac, slow.ip, "--yes"]):
            with self.subTest(arguments=arguments):
                self.assert_refused_and_nothing_sent(marks, self.fleet(*arguments))
        # erase listens for all of its window, past the twice-heard target.
        run = self.fleet("erase", "--mac", first.mac, "--yes", "--listen", "6")
        self.assert_refused_and_nothing_sent(marks, run)
        self.assertIn(slow.ip, run.stderr)


class MovingTargetTest(GuardTestCase):
    def test_a_target_that_moves_is_worked_where_it_went_and_no_other_is(self):
        # rx1's replies come slowly, so that its upload lasts while rx3
        # moves away and rx2, not named, takes rx3's old address.
        moved_to = "10.77.0.60"
        self.start_receivers(each={"rx1": ["--delay-ms", "100"],
                                   "rx2": ["--move-on-signal", self.rx_ip(3)],
                                   "rx3": ["--move-on-signal", moved_to]})
        first, second, third = self.rx
        data = image(40 * 1024 + 10, 3)
        self.write_file("fw.bin", data)
        marks = self.marks()
        # The image by its name in the work directory, which Wine reads too.
        fleet = self.lan.start_fleet("load", "fw.bin", "--mac", f"{first.mac},{third.mac}",
                                     "--json")
        self.sims[0].wait_for_datagrams("rx", PORT_LOAD_BLOCK, 1, timeout=30)
        self.move(3, moved_to)
        self.move(2, third.ip)
        run = fleet.finish()
        self.assert_status(run, OK)
        one, three, last = run.objects()
        self.assertEqual((one["ok"], three["ok"]), (True, True), run)
        self.assertEqual((three["address"], three["application_after"]), (moved_to, LOADED))
        self.assertEqual(last, summary(2, 0, 2))
        self.assertIn(f"it now reports from {moved_to}", run.stderr)
        taken = self.received_since(marks)
        blocks = [[d for d in datagrams if d.destination_port == PORT_LOAD_BLOCK]
                  for datagrams in taken]
        self.assertEqual([len(b) for b in blocks], [41, 0, 41])
        self.assertEqual({d.destination for d in blocks[2]}, {moved_to})
        self.assertEqual(self.image_file(3).read_bytes(), data)

    def test_a_load_that_its_target_does_not_confirm_fails(self):
        self.start_receivers()
        self.sims[0].stop()
        self.write_file("fw.bin", image(1500, 5))
        fleet = self.lan.start_fleet("load", "fw.bin", "--mac", self.rx[0].mac,
                                     "--listen", "4", "--json")
        fleet.wait_bound()
        # Two reports, heard before the upload, and none after it.
        self.lan.start_sim(self.rx[0], "--interval-ms", "200", "--status-count", "2",
                           host="rx1")
        run = fleet.finish()
        self.assert_status(run, FAILED)
        target, last = run.objects()
        self.assertEqual((target["ok"], target["code"], target["application_after"]),
                         (False, 8001, None))
        self.assertTrue(target["error"].startswith("not confirmed"), target)
        self.assertEqual(last, summary(0, 1, 1))

    def test_a_load_whose_address_another_receiver_takes_fails(self):
        # rx1 reports twice, before the upload, and then no more; once it
        # has every block, rx2 takes its address and reports from there.
        self.start_receivers(each={"rx2": ["--move-on-signal", self.rx_ip(1)]})
        first, second, _ = self.rx
        self.sims[0].stop()
        data = image(1500, 6)
        self.write_file("fw.bin", data)
        fleet = self.lan.start_fleet("load", "fw.bin", "--mac", first.mac, "--listen", "4",
                                     "--json")
        fleet.wait_bound()
        loaded = self.lan.start_sim(first, "--interval-ms", "200", "--status-count", "2",
                                    "--image-file", str(self.image_file(1)), host="rx1")
        loaded.wait_for_datagrams("rx", PORT_LOAD_BLOCK, 2, timeout=30)
        self.move(2, first.ip)
        run = fleet.finish()
        self.assert_status(run, FAILED)
        target, last = run.objects()
        self.assertEqual((target["ok"], target["code"], target["application_after"]),
                         (False, 8001, None))
        self.assertEqual(target["error"], f"address now held by MAC {second.mac}")
        self.assertEqual(last, summary(0, 1, 1))
        self.assertEqual(self.image_file(1).read_bytes(), data)
        self.assertEqual(self.sims[1].datagrams("rx", PORT_LOAD_BLOCK), [])

    def rx_ip(self, n):
        return three_receivers()[n - 1].ip


if __name__ == "__main__":
    unittest.main()
