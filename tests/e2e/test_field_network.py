"""A field PC: no default route, or a second interface on an office network
with the default route on either side. The tool's broadcasts must reach the
receiver's segment, and only that one; they follow the receiver when its
adapter is plugged in again, and leave from the PC's address that the
receiver can answer."""

import subprocess
import unittest

from harness import (COMPLETE, DECOY_PORT, LAN_SH, LOADING, LONG, PORT_ERASE, PORT_LOAD_BLOCK,
                     PORT_SELECT, PORT_SET_IP, PROMPT, LanTestCase, Receiver, host_address,
                     image, status_text, wait_until)
from peers import send_datagrams


class FieldLayout:
    """The test, for a LanTestCase whose `office` says where the PC's
    default route goes."""

    def assert_recorder_hears(self, recorder):
        """A unicast from the PC to the office host shows in its record, so
        that an empty record means nothing came."""
        send_datagrams(self.lan, "pc", host_address("office"), [(DECOY_PORT, b"probe")])
        wait_until(lambda: any(d.payload == b"probe" for d in recorder.datagrams()), 5,
                   "the probe at the office host")

    def test_selection_and_set_ip_reach_the_receiver_only(self):
        recorder = self.lan.start_recorder("office")
        self.assert_recorder_hears(recorder)

        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--interval-ms", "200")
        [selection] = sim.datagrams("rx", PORT_SELECT)
        self.assertEqual(selection.payload, receiver.mac_bytes())

        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), ["10.77.0.50"])
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)

        strays = [d for d in recorder.datagrams()
                  if d.destination_port in (PORT_SELECT, PORT_SET_IP)]
        self.assertEqual(strays, [], "broadcasts reached the office network")


class FollowsTheReceiver:
    """The tests of a link that changes under the tool, for the layouts in
    which the PC's broadcasts depend on the interface it names."""

    def lan_sh(self, verb):
        subprocess.run([str(LAN_SH), verb, self.lan.prefix], check=True, capture_output=True,
                       timeout=30)

    def test_an_adapter_plugged_in_again_is_followed_without_a_restart(self):
        receiver = Receiver("10.77.0.10")
        image_file = self.lan.workdir / "collected.img"
        ktu, sim = self.start(receiver, "--interval-ms", "200", "--image-file", str(image_file))
        self.lan_sh("replug")

        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        data = image(2500, seed=16)  # three blocks, the last one short
        self.write_file("fw.bin", data)
        ktu.send("load fw.bin\n")
        ktu.expect(LOADING + ".." + COMPLETE + PROMPT, timeout=LONG)
        self.assertEqual(image_file.read_bytes(), data)
        self.assertEqual(len(sim.datagrams("rx", PORT_LOAD_BLOCK)), 3)
        ktu.send("ip 10.77.0.50\n")
        # q41sim's default version text for an image it has taken.
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50", application="APP uploaded") +
                   PROMPT)
        self.assertEqual(self.lan.ipv4_addresses("rx1"), ["10.77.0.50"])
        self.finish(ktu)

    def test_a_second_address_in_front_is_not_the_source(self):
        self.lan_sh("other-subnet-first")
        self.assertEqual(self.lan.ipv4_addresses("pc"), ["192.168.1.5", "10.77.0.1"])
        receiver = Receiver("10.77.0.10")
        ktu, sim = self.start(receiver, "--interval-ms", "200")
        ktu.send("ip 10.77.0.50\n")
        ktu.expect("\n" + status_text(receiver, ip="10.77.0.50") + PROMPT)
        ktu.send("erase\n")
        ktu.expect("Application Code Erased.\n" + PROMPT)
        self.finish(ktu)

        for port in (PORT_SELECT, PORT_SET_IP, PORT_ERASE):
            with self.subTest(port=port):
                [datagram] = sim.datagrams("rx", port)
                self.assertEqual(datagram.source, "10.77.0.1")
        [erase] = sim.datagrams("rx", PORT_ERASE)
        self.assertEqual(erase.destination, "10.77.0.50")


class NoDefaultRouteTest(FieldLayout, FollowsTheReceiver, LanTestCase):
    office = "none"


class DefaultRouteOnTheOfficeSideTest(FieldLayout, LanTestCase):
    office = "office"


class DefaultRouteOnTheFieldSideTest(FieldLayout, FollowsTheReceiver, LanTestCase):
    office = "field"


if __name__ == "__main__":
    unittest.main()
