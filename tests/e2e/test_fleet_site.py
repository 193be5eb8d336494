"""ktu-fleet upgrading a site: the targets from a list, and only those that
do not report the version yet."""

from fleet import LOADED, OK, FleetTestCase, summary
from harness import PORT_LOAD_BLOCK, image


class SkipCurrentTest(FleetTestCase):
    def test_a_second_run_loads_only_the_receiver_not_yet_current(self):
        self.start_receivers()
        data = image(2100, seed=31)
        self.write_file("fw.bin", data)
        first, second, third = self.rx
        self.write_file("site.macs", f"# site 4\n{first.mac}\n\n  {third.mac}  # rack 2\n".encode())
        current = ("--expect-version", LOADED, "--skip-current", "--listen", "2", "--json")

        run = self.fleet("load", "fw.bin", "--mac-file", "site.macs", *current)
        self.assert_status(run, OK)
        *targets, last = run.objects()
        self.assertEqual([(t["mac"], t["changed"], t["application_after"]) for t in targets],
                         [(first.mac, True, LOADED), (third.mac, True, LOADED)])
        self.assertEqual(last, summary(2, 0, 2))

        # rx1 and rx3 report the version now: nothing reaches them, not even
        # a selection; rx2, named by --mac, is loaded.
        marks = self.marks()
        run = self.fleet("load", "fw.bin", "--mac", second.mac, "--mac-file", "-", *current,
                         stdin=f"{first.mac}\n{third.mac}\n".encode())
        self.assert_status(run, OK)
        *targets, last = run.objects()
        self.assertEqual([(t["mac"], t["ok"], t["changed"], t["attempts"]) for t in targets],
                         [(second.mac, True, True, 1), (first.mac, True, False, 0),
                          (third.mac, True, False, 0)])
        # Of the three ok, two were current already: they count apart.
        self.assertEqual(last, summary(3, 0, 1, skipped=2))
        _, sent = self.traffic_since(marks)
        self.assertEqual(self.selections(sent), [second.mac_bytes()])
        self.assertEqual({d.destination for d in sent if d.destination_port == PORT_LOAD_BLOCK},
                         {second.ip})
        self.assertEqual(self.image_file(2).read_bytes(), data)
        self.assertIn(f"{first.mac} {first.ip} load: reports {LOADED} already, nothing sent\n",
                      run.stderr)
        self.assertTrue(run.stderr.endswith("\n1 loaded, 2 current already, 0 failed\n"),
                        run.stderr)
