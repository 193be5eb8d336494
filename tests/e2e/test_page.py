"""ktu-fleet serve on the test LAN: the receivers' table through the API,
the door's refusals with nothing sent to any receiver, and the page itself
in headless Chromium. The server, the clients and the browser all run in
the PC namespace and meet on its loopback."""

import dataclasses
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from fleet import LOADED, RECEIVER_KEYS, FleetTestCase
from harness import PORT_LOAD_BLOCK, Receiver, host_address, wait_until

HERE = Path(__file__).resolve().parent
# Debian's Python, which python3-selenium installs for; the tests' own may
# be another.
DEBIAN_PYTHON = "/usr/bin/python3"
# What the table shows beside each receiver's object.
PAGE_KEYS = RECEIVER_KEYS + ["seconds_since_heard", "silent", "also_heard_from", "reachable"]
# The application column of a row: after the box, MAC, address, reported
# IP, interface, download status and boot loader.
APPLICATION_COLUMN = 7


class PageTestCase(FleetTestCase):
    def start_page(self, *arguments):
        self.server = self.lan.start_fleet("serve", "--http", "127.0.0.1:0", *arguments)
        wait_until(lambda: b"\n" in self.server.stdout_so_far() or
                   self.server.process.poll() is not None,
                   60 if self.lan.wine_prefix else 15, "the page's address on standard output")
        lines = self.server.stdout_so_far().decode().splitlines()
        self.assertTrue(lines, self.server.stderr_so_far())
        first = lines[0]
        found = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", first)
        self.assertIsNotNone(found, first)
        self.url, self.port, self.token = first, int(found[1]), found[2]

    def stop_page(self):
        self.server.process.terminate()
        return self.server.finish()

    def http(self, requests):
        """Each request's answer, page_client.py's, sent from the PC namespace."""
        done = subprocess.run(
            self.lan.in_host("pc", sys.executable, str(HERE / "page_client.py"), str(self.port)),
            input=json.dumps(requests), capture_output=True, text=True, timeout=180, check=True)
        return json.loads(done.stdout)

    def request(self, method, target, *, host=None, token=True, origin=None, body=b"",
                extra=""):
        head = f"{method} {target} HTTP/1.1\r\nHost: {host or f'127.0.0.1:{self.port}'}\r\n"
        if token:
            head += f"X-KTU-Token: {self.token if token is True else token}\r\n"
        if origin:
            head += f"Origin: {origin}\r\n"
        if body or method == "POST":
            head += f"Content-Length: {len(body)}\r\n"
        return {"send": head + extra + "Connection: close\r\n\r\n" + body.decode("latin-1")}

    def receivers_served(self, count):
        answers = []

        def heard():
            answers[:] = [self.http([self.request("GET", "/api/receivers")])[0]]
            return len(json.loads(answers[0]["body"])) >= count
        wait_until(heard, 15, f"{count} receivers in /api/receivers")
        return json.loads(answers[0]["body"])

    def post_json(self, target, body):
        return self.request("POST", target, origin=f"http://127.0.0.1:{self.port}",
                            body=json.dumps(body).encode())

    def wait_campaign_end(self, timeout=60):
        ended = []

        def done():
            answer = self.http([self.request("GET", "/api/campaigns/current")])[0]
            ended[:] = [json.loads(answer["body"])]
            return ended[0] is not None and not ended[0]["running"]
        wait_until(done, timeout, "the campaign's end")
        return ended[0]


class ApiTest(PageTestCase):
    def test_the_table_holds_each_receiver_as_list_gives_it_and_a_stop_ends_the_run(self):
        self.start_receivers()
        self.start_page()
        served = self.receivers_served(3)
        self.assertEqual(sorted(served[0]), sorted(PAGE_KEYS))
        by_mac = {entry["mac"]: entry for entry in served}
        for n, receiver in enumerate(self.rx, 1):
            entry = by_mac[receiver.mac]
            self.assertEqual({key: entry[key] for key in RECEIVER_KEYS},
                             self.expected_receiver(n))
            self.assertLess(entry["seconds_since_heard"], 5)
            self.assertEqual((entry["silent"], entry["also_heard_from"], entry["reachable"]),
                             (False, [], True))
        run = self.stop_page()
        if not self.lan.wine_prefix:
            self.assertEqual(run.status, 143, run)
        self.assertNotIn(self.token, run.stderr)

    def test_doctor_gives_the_objects_that_the_command_lines_doctor_writes(self):
        self.start_receivers()
        cli = self.fleet("doctor", "--listen", "2", "--json")
        self.assertEqual(cli.status, 0, cli)
        expected = cli.objects()
        self.assertEqual(sum(o["type"] == "receiver" for o in expected), 3, cli)
        self.start_page("--listen", "2")
        self.receivers_served(3)
        marks = self.marks()
        answer = self.http([self.request("GET", "/api/doctor")])[0]
        self.assertEqual(answer["status"], 200, answer)
        served = json.loads(answer["body"])
        # The receivers come in the order each listening first heard them.
        self.assertEqual([o.get("name") for o in served], [o.get("name") for o in expected])
        self.assertCountEqual(map(json.dumps, served), map(json.dumps, expected))
        self.assert_nothing_sent(marks)

    def test_the_door_refuses_each_request_that_breaks_a_rule_and_nothing_is_sent(self):
        self.start_receivers()
        self.start_page()
        self.receivers_served(3)
        marks = self.marks()
        page = f"http://127.0.0.1:{self.port}"
        erase_all = json.dumps({"command": "erase", "all": True, "confirm": True}).encode()
        cases = [
            ("no token", self.request("GET", "/api/receivers", token=False), 401),
            ("a wrong token", self.request("GET", "/api/events", token="0" * 64), 401),
            ("a foreign Host", self.request("GET", "/api/receivers", host=f"rebound.example:{self.port}"),
             421),
            ("a foreign Origin on a POST",
             self.request("POST", "/api/campaigns", origin="http://evil.example", body=erase_all),
             403),
            ("the cookie alone on a POST without Origin",
             self.request("POST", "/api/campaigns", token=False, body=erase_all,
                          extra=f"Cookie: ktu_token={self.token}\r\n"), 403),
            ("an image over 65535 bytes",
             {"send": self.request("POST", "/api/images?name=big.bin", origin=page)["send"]
              .replace("Content-Length: 0", "Content-Length: 65536"), "body_bytes": 65536}, 413),
            ("a JSON body over 64 KiB",
             {"send": self.request("POST", "/api/campaigns", origin=page)["send"]
              .replace("Content-Length: 0", "Content-Length: 65537"), "body_bytes": 65537}, 413),
            ("a path on the PC", self.request("GET", "/../../etc/passwd"), 404),
            ("an image named by a path",
             self.request("POST", "/api/images?name=..%2F..%2Fetc%2Fx.bin", origin=page, body=b"x"),
             400),
            ("a slow client", {"send": f"GET /api/receivers HTTP/1.1\r\nHost: 127.0.0.1:{self.port}"
                                       "\r\nX-Pad: " + "a" * 400, "trickle": 30}, None),
        ]
        answers = self.http([request for _, request, _ in cases])
        for (what, _, status), answer in zip(cases, answers):
            self.assertEqual(answer["status"], status, what)
            if status is not None:
                self.assertEqual(answer["headers"]["content-security-policy"],
                                 "default-src 'self'; frame-ancestors 'none'", what)
                self.assertEqual(answer["headers"]["x-content-type-options"], "nosniff", what)
                self.assertNotIn("access-control-allow-origin", answer["headers"], what)
                self.assertIn("error", json.loads(answer["body"]), what)
        # Closed once its headers took longer than the wait for them.
        self.assertLess(answers[-1]["closed_after"], 20)
        self.assert_nothing_sent(marks)

    def test_an_image_is_taken_with_loads_rules_and_texts(self):
        self.start_page()
        page = f"http://127.0.0.1:{self.port}"
        data = bytes(range(256)) * 9
        taken, misnamed, empty = self.http([
            self.request("POST", "/api/images?name=fw%204.bin", origin=page, body=data),
            self.request("POST", "/api/images?name=fw.hex", origin=page, body=b"x"),
            self.request("POST", "/api/images?name=fw.bin", origin=page),
        ])
        self.assertEqual(taken["status"], 201, taken)
        self.assertEqual(json.loads(taken["body"]),
                         {"id": "image-1", "name": "fw 4.bin", "bytes": len(data), "blocks": 3,
                          "sha256": hashlib.sha256(data).hexdigest()})
        self.assertEqual((misnamed["status"], json.loads(misnamed["body"])),
                         (400, {"error": 'the image fw.hex has no ".bin" in its name'}))
        self.assertEqual((empty["status"], json.loads(empty["body"])),
                         (400, {"error": "the image fw.bin is empty: there is nothing to upload"}))


class CampaignTest(PageTestCase):
    def test_a_load_of_three_at_once_from_the_api_ends_ok_and_a_second_meanwhile_is_refused(self):
        self.start_receivers()
        data = bytes((n * 7) % 251 for n in range(5000))
        # The same load from the command line first, for its records.
        self.write_file("fw.bin", data)
        macs = ",".join(r.mac for r in self.rx)
        cli = self.fleet("load", "fw.bin", "--mac", macs, "--parallel", "3", "--expect-version",
                         LOADED, "--listen", "2", "--log", "cli.log")
        self.assertEqual(cli.status, 0, cli)
        self.start_page("--log", "page.log", "--listen", "2")
        self.receivers_served(3)
        taken = self.http([self.request("POST", "/api/images?name=fw.bin",
                                        origin=f"http://127.0.0.1:{self.port}", body=data)])[0]
        image = json.loads(taken["body"])["id"]
        load = {"command": "load", "image": image, "macs": [r.mac for r in self.rx],
                "options": {"parallel": 3, "expect_version": LOADED}, "confirm": True}
        started, second = self.http([self.post_json("/api/campaigns", load),
                                     self.post_json("/api/campaigns", load)])
        self.assertEqual(started["status"], 202, started)
        self.assertEqual(second["status"], 409, second)
        ended = self.wait_campaign_end()
        self.assertEqual((ended["ok"], ended["failed"], ended["changed"]), (3, 0, 3), ended)
        for n in (1, 2, 3):
            self.assertEqual(self.image_file(n).read_bytes(), data)
        # The page's log holds the command line's records, and who started
        # the campaign; apart from the time, and the version the receivers
        # had before, which the first load changed.
        page_log = [json.loads(line) for line in
                    (self.lan.workdir / "page.log").read_text().splitlines()]
        campaign, *records = page_log
        self.assertEqual({k: campaign[k] for k in ("type", "event", "id", "operation")},
                         {"type": "campaign", "event": "campaign", "id": 1, "operation": "load"})
        self.assertRegex(campaign["client"], r"^127\.0\.0\.1:\d+$")

        def comparable(record):
            return {k: v for k, v in record.items() if k not in ("time", "application_before")}
        cli_log = [json.loads(line) for line in
                   (self.lan.workdir / "cli.log").read_text().splitlines()]
        self.assertEqual(sorted(map(json.dumps, map(comparable, records))),
                         sorted(map(json.dumps, map(comparable, cli_log))))
        self.assertEqual(len(records), 6)

    def test_what_is_refused_before_it_begins_sends_nothing(self):
        self.start_receivers()
        self.start_page()
        self.receivers_served(3)
        marks = self.marks()
        erase = {"command": "erase", "macs": [self.rx[0].mac]}
        cases = [
            ("erase without confirm", erase, 428),
            ("no such command", {"command": "format", "all": True}, 400),
            ("macs and all", {"command": "run", "all": True, "macs": [self.rx[0].mac],
                              "confirm": True}, 400),
            ("no targets", {"command": "run", "confirm": True}, 400),
            ("a MAC that is none", {"command": "run", "macs": ["00-0a"], "confirm": True}, 400),
            ("load without an image", {"command": "load", "all": True, "confirm": True}, 400),
            ("load with --parallel 33", {"command": "load", "image": "image-1", "all": True,
                                         "options": {"parallel": 33}, "confirm": True}, 400),
        ]
        answers = self.http([self.post_json("/api/campaigns", body) for _, body, _ in cases] +
                            [self.request("POST", "/api/campaigns", origin=f"http://127.0.0.1:{self.port}",
                                          body=b"{not json")])
        for (what, _, status), answer in zip(cases, answers):
            self.assertEqual(answer["status"], status, f"{what}: {answer['body']}")
            self.assertIn("error", json.loads(answer["body"]), what)
        self.assertEqual(answers[-1]["status"], 400)
        self.assertEqual(json.loads(answers[0]["body"])["error"],
                         'erase of 1 receiver cannot be undone: send it again with '
                         '"confirm": true')
        self.assert_nothing_sent(marks)


class StalledClientsTest(PageTestCase):
    receivers = 20

    def test_a_load_of_twenty_at_once_ends_while_a_stream_is_never_read_and_a_client_crawls(self):
        receivers = [Receiver(host_address(f"rx{n}"), mac=f"00-0a-b5-00-01-{n:02x}",
                              bootloader="BL 1.00", application="APP 3.2", download_status=0)
                     for n in range(1, 21)]
        self.start_receivers(receivers=receivers)
        self.start_page()
        self.receivers_served(20)
        stalled = self.lan.spawn("pc", [sys.executable, str(HERE / "page_client.py"),
                                        str(self.port), "--stall",
                                        f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{self.port}"
                                        f"\r\nX-KTU-Token: {self.token}\r\n\r\n"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(stalled.stdout.readline(), "sent\n")
        crawler = self.lan.spawn("pc", [sys.executable, str(HERE / "page_client.py"),
                                        str(self.port)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        crawler.stdin.write(json.dumps([{"send": "GET /api/receivers HTTP/1.1\r\nX-Pad: " +
                                         "a" * 600, "trickle": 60}]))
        crawler.stdin.close()
        data = bytes((n * 11) % 239 for n in range(6000))
        taken = self.http([self.request("POST", "/api/images?name=fw.bin",
                                        origin=f"http://127.0.0.1:{self.port}", body=data)])[0]
        load = {"command": "load", "image": json.loads(taken["body"])["id"], "all": True,
                "options": {"parallel": 8}, "confirm": True}
        self.assertEqual(self.http([self.post_json("/api/campaigns", load)])[0]["status"], 202)
        ended = self.wait_campaign_end(timeout=120)
        self.assertEqual((ended["targets"], ended["ok"], ended["failed"]), (20, 20, 0), ended)
        for n in range(1, 21):
            self.assertEqual(self.image_file(n).read_bytes(), data, f"rx{n}")
        # The crawling client was closed long before its minute was up.
        crawled = json.loads(crawler.stdout.read())
        self.assertLess(crawled[0]["closed_after"], 30)
        stalled.stdin.close()
        stalled.wait(10)


class Browser:
    """page_browser.py in the PC namespace, one command at a time."""

    def __init__(self, lan):
        self.process = lan.spawn("pc", [DEBIAN_PYTHON, str(HERE / "page_browser.py")],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._read()

    def _read(self):
        answer = json.loads(self.process.stdout.readline() or '{"ok": false, "error": "ended"}')
        if not answer["ok"]:
            raise AssertionError(f"the browser: {answer['error']}")
        return answer["value"]

    def __call__(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return self._read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


class BrowserTest(PageTestCase):
    def setUp(self):
        super().setUp()
        if not (shutil.which("chromium") and shutil.which("chromedriver")):
            self.skipTest("no chromium and chromedriver (scripts/install-deps.sh)")

    def browser(self):
        browser = Browser(self.lan)
        self.addCleanup(browser.close)
        return browser

    def test_the_table_fills_and_follows_a_receiver_that_reboots_with_another_version(self):
        sims = self.start_receivers()
        self.start_page()
        browser = self.browser()
        browser(open=self.url)
        browser(rows=[receiver.mac for receiver in self.rx], timeout=15)
        second = self.rx[1]
        browser(cell=second.mac, column=APPLICATION_COLUMN, text=second.application)
        sims[1].stop()
        upgraded = dataclasses.replace(second, application="APP 5.0")
        sims[1] = self.lan.start_sim(upgraded, "--interval-ms", "200", "--loaded-version", LOADED,
                                     "--image-file", str(self.image_file(2)), host="rx2")
        browser(cell=second.mac, column=APPLICATION_COLUMN, text="APP 5.0", timeout=10)

    def test_erase_asks_for_the_count_and_sends_nothing_without_it(self):
        self.start_receivers()
        self.start_page()
        browser = self.browser()
        browser(open=self.url)
        browser(rows=[receiver.mac for receiver in self.rx], timeout=15)
        marks = self.marks()
        browser(select=[self.rx[0].mac, self.rx[2].mac])
        browser(click='button[data-command="erase"]')
        self.assertTrue(browser(shown="#count-question"))
        self.assertEqual(browser(text="#plan-text"),
                         f"erase of 2 receivers:\n{self.rx[0].mac}\n{self.rx[2].mac}")
        browser(type="#count", text="3")
        browser(click="#go")
        self.assertEqual(browser(text="#action-message"),
                         "Type 2, the number of receivers, to go on.")
        self.assert_nothing_sent(marks)

    def load_from_the_page(self, browser, data, parallel, **boxes):
        """Loads `data` into every row, with `parallel` and the other
        boxes of the Load dialog by their ids."""
        self.write_file("fw.bin", data)
        browser(open=self.url)
        browser(rows=[receiver.mac for receiver in self.rx], timeout=15)
        browser(click="#select-shown")
        browser(click='button[data-command="load"]')
        browser(type="#image", text=str(self.lan.workdir / "fw.bin"))
        browser(until="document.getElementById('image-facts').textContent.includes('SHA-256')")
        self.assertEqual(browser(text="#image-facts"),
                         f"fw.bin: {len(data)} bytes, {-(-len(data) // 1024)} blocks, SHA-256 "
                         f"{hashlib.sha256(data).hexdigest()}")
        for box, value in {"parallel": parallel, **boxes}.items():
            browser(until=f"(document.getElementById('{box}').value = '{value}') === '{value}'")
        browser(click='button[data-command="load"]')
        browser(click="#go")

    def test_a_load_of_three_at_once_shows_a_bar_per_row_that_moves_and_ends_ok(self):
        self.start_receivers("--delay-ms", "40")
        self.start_page()
        browser = self.browser()
        data = bytes((n * 13) % 241 for n in range(12000))
        self.load_from_the_page(browser, data, 3)
        bars = "[...document.querySelectorAll('#receivers progress')]"
        browser(until=f"{bars}.length == 3 && {bars}.some(b => b.value > 0 && b.value < b.max)",
                timeout=30)
        screenshot = self.lan.workdir / "site-page.png"
        browser(screenshot=str(screenshot))
        if os.environ.get("KTU_PAGE_SCREENSHOT"):
            shutil.copyfile(screenshot, os.environ["KTU_PAGE_SCREENSHOT"])
        for receiver in self.rx:
            browser(cell=receiver.mac, column=10, text="ok", timeout=60)
        self.assertEqual(browser(text="#summary"), "ok 3, failed 0, changed 3")
        for n in (1, 2, 3):
            self.assertEqual(self.image_file(n).read_bytes(), data)

    def test_stop_in_mid_load_ends_the_targets_interrupted(self):
        self.start_receivers("--delay-ms", "60")
        self.start_page()
        browser = self.browser()
        self.load_from_the_page(browser, bytes(30000), 3)
        bars = "[...document.querySelectorAll('#receivers progress')]"
        browser(until=f"{bars}.some(b => b.value > 0)", timeout=30)
        browser(click="#stop")
        browser(until="document.getElementById('summary').textContent.startsWith('ok 0')",
                timeout=30)
        for receiver in self.rx:
            browser(until=f"document.querySelector('tr[data-mac=\"{receiver.mac}\"] td.state')"
                    ".textContent.includes('interrupted')", timeout=10)


    def test_a_canary_that_fails_begins_no_other_target_and_their_rows_say_why(self):
        # rx1, first in the table, never answers a block.
        self.start_receivers(each={"rx1": ("--silent", str(PORT_LOAD_BLOCK))})
        self.start_page("--timeout", "1", "--listen", "2")
        browser = self.browser()
        data = bytes((n * 3) % 239 for n in range(3000))
        marks = self.marks()
        self.load_from_the_page(browser, data, 3, canary=1)
        state = "document.querySelector('tr[data-mac=\"{}\"] td.state').textContent.trim()"
        browser(until=f"{state.format(self.rx[0].mac)}.startsWith('failed: block 1')", timeout=30)
        for receiver in self.rx[1:]:
            browser(until=f"{state.format(receiver.mac)} === 'not begun: a canary failed'",
                    timeout=10)
        browser(until="document.getElementById('summary').textContent.startsWith('ok 0')",
                timeout=10)
        self.assertEqual(browser(text="#summary"), "ok 0, failed 3, changed 1")
        # All that reached them is the canary's selection, which every
        # receiver on the segment hears.
        canary = bytes.fromhex(self.rx[0].mac.replace("-", ""))
        for taken in self.received_since(marks)[1:]:
            self.assertEqual(self.selections(taken), [canary] * len(taken), taken)
        self.assertFalse(self.image_file(2).exists())
        self.assertFalse(self.image_file(3).exists())

    def test_doctor_goes_to_the_event_stream_and_the_panel_shows_each_check(self):
        self.start_receivers()
        self.start_page("--listen", "2")
        browser = self.browser()
        browser(open=self.url)
        browser(rows=[receiver.mac for receiver in self.rx], timeout=15)
        # A stream of its own, to see what the stream carries.
        browser(until="(window.checksHeard = [],"
                " window.checkStream = new EventSource('/api/events'),"
                " checkStream.addEventListener('check',"
                " e => checksHeard.push(JSON.parse(e.data))), true)")
        browser(until="checkStream.readyState === EventSource.OPEN", timeout=10)
        answer = self.http([self.request("GET", "/api/doctor")])[0]
        served = json.loads(answer["body"])
        # As JavaScript writes it again: no spaces.
        compact = json.dumps(served, separators=(",", ":"))
        browser(until=f"JSON.stringify(window.checksHeard) === {json.dumps(compact)}",
                timeout=10)
        browser(click="#doctor")
        rows = "[...document.querySelectorAll('#checks tbody tr')]"
        browser(until=f"{rows}.length === {len(served)}", timeout=15)
        places = {o["mac"]: n for n, o in enumerate(served, 1) if o["type"] == "receiver"}
        for receiver in self.rx:
            detail = served[places[receiver.mac] - 1]["detail"]
            self.assertTrue(detail.startswith(f"{receiver.mac} at {receiver.ip}"), detail)
            self.assertEqual(browser(text=f"#checks tbody tr:nth-child({places[receiver.mac]})"),
                             f"receiver {receiver.mac} ok {detail}")
        self.assertEqual(browser(text="#checks tbody tr:last-child"),
                         "listen ok 3 receivers heard in 2 s")

    def test_a_refused_target_shows_the_reason_the_command_line_gives(self):
        sims = self.start_receivers()
        self.start_page("--listen", "2")
        browser = self.browser()
        browser(open=self.url)
        browser(rows=[receiver.mac for receiver in self.rx], timeout=15)
        gone = self.rx[2]
        sims[2].stop()
        browser(select=[gone.mac])
        browser(click='button[data-command="run"]')
        browser(click="#go")
        browser(until=f"document.querySelector('tr[data-mac=\"{gone.mac}\"] td.state')"
                ".textContent.includes('failed')", timeout=20)
        shown = browser(text=f'tr[data-mac="{gone.mac}"] td.state')
        self.stop_page()
        cli = self.fleet("run", "--mac", gone.mac, "--listen", "2", "--json")
        *targets, _ = cli.objects()
        self.assertEqual(shown, f"failed: {targets[0]['error']}")
