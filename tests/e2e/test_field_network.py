"""A field PC: no default route, or a second interface on an office network
with the default route on either side. The tool's broadcasts must reach the
receiver's segment, and only that one."""

import unittest

from harness import (DECOY_PORT, PORT_SELECT, PORT_SET_IP, PROMPT, LanTestCase, Receiver,
                     host_address, status_text, wait_until)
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


class NoDefaultRouteTest(FieldLayout, LanTestCase):
    office = "none"


class DefaultRouteOnTheOfficeSideTest(FieldLayout, LanTestCase):
    office = "office"


class DefaultRouteOnTheFieldSideTest(FieldLayout, LanTestCase):
    office = "field"


if __name__ == "__main__":
    unittest.main()
