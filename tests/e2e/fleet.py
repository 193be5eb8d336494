"""What the ktu-fleet modules share: three receivers on the test LAN, the
key names of the JSON objects, and what reached each receiver."""

import harness
from harness import PORT_SELECT, LanTestCase, Receiver, host_address, wait_until

# The key names that scripts read, as the manual gives them.
RECEIVER_KEYS = ["mac", "address", "reported_ip", "bootloader_version", "application_version",
                 "download_status", "interface", "type", "changed"]
TARGET_KEYS = ["mac", "address", "operation", "ok", "code", "error", "image", "image_bytes",
               "image_sha256", "application_before", "application_after", "attempts", "type",
               "changed", "retried_alone", "other_versions"]
# Every result has the same keys: retried_alone is false outside a load in
# parallel, and other_versions empty outside a load.
LOAD_KEYS = TARGET_KEYS
MOVE_KEYS = ["address_before", "address_after", "others_moved"]
PROGRESS_KEYS = ["type", "mac", "address", "operation", "attempt", "blocks_done", "blocks_total",
                 "bytes_per_second", "seconds_left",
                 "percent"]
LOAD_LOG_KEYS = LOAD_KEYS + ["time", "host", "event"]
START_KEYS = ["time", "host", "type", "event", "mac", "address", "operation", "image",
              "image_bytes", "image_sha256"]

# The interface of the PC on the field segment, where it hears them.
PC_INTERFACE = "eth0"
PC_ADDRESS = "10.77.0.1"

# Statuses.
OK, FAILED, USAGE, NOT_HEARD, REFUSED, NO_ENDPOINT = range(6)

# A MAC that no receiver of these tests has.
NOBODY = "00-0a-b5-00-00-77"

# What q41sim reports after a completed upload, as the tests start it.
LOADED = "APP 4.0"


def three_receivers():
    """rx1 to rx3, each told apart by every field of its report."""
    return [Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-00-0{n}", bootloader=f"BL 1.0{n}",
                     application=f"APP 3.2.{n}", download_status=n - 1) for n in (1, 2, 3)]


def summary(ok, failed, changed, skipped=0):
    return {"type": "summary", "summary": True, "ok": ok, "failed": failed, "changed": changed,
            "retried_alone": 0, "not_begun": 0, "skipped": skipped}


class FleetTestCase(LanTestCase):
    """Three receivers, rx1 to rx3, reporting five times a second so that a
    window of a second or two hears them all."""

    receivers = 3
    maxDiff = None

    def start_receivers(self, *options, each=None, receivers=None):
        """Starts rx1 to rx3, `receivers` or three_receivers(), with `options`
        and those of `each` (a dict of host to options) for that host. Each
        writes the image it collects to image_file(n). Sets self.rx, the
        Receivers, and self.sims, their Sims, in host order."""
        each = each or {}
        self.rx = receivers or three_receivers()
        self.sims = []
        for n, receiver in enumerate(self.rx, 1):
            host = f"rx{n}"
            self.sims.append(self.lan.start_sim(
                receiver, "--interval-ms", "200", "--loaded-version", LOADED,
                "--image-file", str(self.image_file(n)), *options, *each.get(host, ()),
                host=host))
        # Where each answers now; ip moves them.
        self.addresses = [receiver.ip for receiver in self.rx]
        # Every datagram the PC sends, at the bridge's end of its link.
        self.wire = self.lan.start_recorder("br", device="pc-eth0")
        return self.sims

    def receivers_in(self, run):
        """list's and status's objects but the summary that ends them."""
        *receivers, last = run.objects()
        self.assertEqual(last["type"], "summary", run)
        return receivers

    def image_file(self, n):
        return self.lan.workdir / f"rx{n}.img"

    def fleet(self, *arguments, **options):
        return self.lan.run_fleet(*arguments, **options)

    def assert_status(self, run, status):
        self.assertEqual(run.status, status, run)

    def assert_error_line(self, run):
        """The cause, in one line of its own on standard error."""
        self.assertRegex(run.stderr, r"(?m)^ktu-fleet: \S", run)

    def marks(self):
        """Where each receiver's log and the record of the PC's datagrams
        stand now, for traffic_since."""
        return [len(sim.entries()) for sim in self.sims], len(self.wire.datagrams())

    def traffic_since(self, marks):
        """What each receiver took since `marks`, and every datagram that the
        PC sent since then, in the order sent; catch_up's markers left out.
        A receiver logs what reaches its ports in turns, not in the order it
        came: the order is the PC's link's."""
        last = [sim.catch_up(address) for sim, address in zip(self.sims, self.addresses)][-1]
        markers = set().union(*(sim.markers for sim in self.sims))
        taken = []
        for sim, mark in zip(self.sims, marks[0]):
            taken.append([e for e in sim.entries()[mark:] if isinstance(e, harness.Datagram) and
                          e.direction == "rx" and e.payload not in markers])
        # The last marker went out behind everything the PC sent before it.
        wait_until(lambda: any(d.payload == last for d in self.wire.datagrams()[marks[1]:]), 5,
                   "the marker on the PC's link")
        sent = [d for d in self.wire.datagrams()[marks[1]:] if d.payload not in markers]
        return taken, sent

    def received_since(self, marks):
        return self.traffic_since(marks)[0]

    def assert_nothing_sent(self, marks, run=None):
        taken, sent = self.traffic_since(marks)
        self.assertEqual(sent, [], f"the PC sent datagrams\n{run or ''}")
        for host, datagrams in zip(("rx1", "rx2", "rx3"), taken):
            self.assertEqual(datagrams, [], f"{host} took datagrams\n{run or ''}")

    def selections(self, datagrams):
        """The MACs named by the selection messages among `datagrams`."""
        return [d.payload for d in datagrams if d.destination_port == PORT_SELECT]

    def expected_receiver(self, n, *, address=None, mac=None, application=None):
        """rx`n` as list and status show it."""
        receiver = self.rx[n - 1]
        address = address or receiver.ip
        application = receiver.application if application is None else application
        return {"mac": mac or receiver.mac, "address": address, "reported_ip": address,
                "bootloader_version": receiver.bootloader,
                "application_version": application or None,
                "download_status": receiver.download_status, "interface": PC_INTERFACE,
                "type": "receiver", "changed": False}
