"""The Wireshark dissector: a whole session captured on the test LAN's
bridge, read back with tshark, and compared field by field with what the
test made the tool and a foreign host send."""

import os
import pathlib
import struct
import subprocess
import tempfile
import unittest

from harness import (BANNER, COMPLETE, LOADING, PORT_ERASE, PORT_ERASE_CONFIG, PORT_LOAD_BLOCK,
                     PORT_RUN, PORT_SELECT, PORT_SET_IP, PORT_SET_MAC, PORT_STATUS, PROMPT,
                     TOOL_PORT, LanTestCase, Receiver, end_process, host_address, status_text,
                     wait_until)
from peers import send_datagrams

DISSECTOR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "wireshark" / "q41.lua"

# The columns that tshark prints, in this order; a row below names those it
# expects filled, every other one must be empty.
COLUMNS = ["ip.src", "udp.srcport", "ip.dst", "udp.dstport", "q41.direction", "q41.message",
           "q41.select.mac", "q41.set_mac.mac", "q41.set_ip.address", "q41.request_code",
           "q41.block.session", "q41.block.sequence", "q41.block.words",
           "q41.block.data_length", "q41.block.data", "q41.reply.code", "q41.reply.word",
           "q41.payload", "_ws.expert.message", "_ws.col.Info"]
STATUS_COLUMNS = ["ip.src", "udp.srcport", "ip.dst", "udp.dstport", "q41.status.bootloader",
                  "q41.status.mac", "q41.status.ip", "q41.status.application",
                  "q41.status.installed", "q41.status.download_status", "_ws.expert.message"]

PC, RX, FOREIGN = host_address("pc"), host_address("rx1"), host_address("foreign")
MOVED = "10.77.0.20"
BROADCAST = "255.255.255.255"
OLD_MAC, NEW_MAC = "00-0a-b5-00-00-01", "00-0a-b5-00-00-02"
# Three blocks: two full ones and one of 452 bytes, which completes the image.
IMAGE = bytes((i * 37 + 11) % 256 for i in range(2500))

# From the foreign host's tool port: a one-byte erase request and a set-MAC
# request with a byte too many.
MALFORMED = [(PORT_ERASE, b"\x19"), (PORT_SET_MAC, bytes.fromhex("000ab5000002ff"))]


def request(destination, port, info, source=PC, expert="", **fields):
    return {"ip.src": source, "udp.srcport": str(TOOL_PORT), "ip.dst": destination,
            "udp.dstport": str(port), "q41.direction": "request", "q41.message": str(port),
            "_ws.expert.message": expert, "_ws.col.Info": info,
            **{f"q41.{k}": v for k, v in fields.items()}}


def reply(source, port, info, **fields):
    return {"ip.src": source, "udp.srcport": str(port), "ip.dst": PC,
            "udp.dstport": str(TOOL_PORT),
            "q41.direction": "reply", "q41.message": str(port), "_ws.col.Info": info,
            **{f"q41.{k}": v for k, v in fields.items()}}


def block(sequence, session):
    data = IMAGE[sequence * 1024:(sequence + 1) * 1024]
    fields = {"block.session": str(session), "block.sequence": str(sequence),
              "block.words": str(len(data) // 2), "block.data_length": str(len(data)),
              "block.data": data.hex()}
    info = (f"Firmware block session={session} sequence={sequence} words={len(data) // 2} "
            f"data={len(data)}")
    return request(RX, PORT_LOAD_BLOCK, info, **fields)


def block_reply(sequence, session, code, name):
    words = len(IMAGE[sequence * 1024:(sequence + 1) * 1024]) // 2
    return reply(RX, PORT_LOAD_BLOCK, f"Firmware block reply: {name} ({code})", **{
        "reply.code": str(code), "reply.word": f"{session},{sequence},{words},0,0"})


def expected_rows(session):
    mac_bare = NEW_MAC.replace("-", ":")
    return [
        request(BROADCAST, PORT_SELECT, f"Selection {OLD_MAC}",
                **{"select.mac": OLD_MAC.replace("-", ":")}),
        block(0, session), block_reply(0, session, 8000, "Block accepted"),
        block(1, session), block_reply(1, session, 8000, "Block accepted"),
        block(2, session), block_reply(2, session, 8001, "Download complete"),
        request(RX, PORT_ERASE, "Erase application request, code 6487", request_code="6487"),
        reply(RX, PORT_ERASE, "Erase application reply: Application erased (8008)",
              **{"reply.code": "8008"}),
        request(RX, PORT_ERASE_CONFIG, "Erase configuration request, code 6492",
                request_code="6492"),
        reply(RX, PORT_ERASE_CONFIG, "Erase configuration reply: Configuration erased (8015)",
              **{"reply.code": "8015"}),
        request(RX, PORT_RUN, "Run application request, code 6488", request_code="6488"),
        reply(RX, PORT_RUN, "Run application reply: No application installed (8009)",
              **{"reply.code": "8009"}),
        request(RX, PORT_SET_MAC, f"Set MAC {NEW_MAC}", **{"set_mac.mac": mac_bare}),
        reply(RX, PORT_SET_MAC, "Set MAC reply: Block accepted (8000)", **{"reply.code": "8000"}),
        request(BROADCAST, PORT_SET_IP, f"Set IP {MOVED}", **{"set_ip.address": MOVED}),
        reply(MOVED, PORT_SET_IP, "Set IP reply", payload="0000"),
        request(MOVED, PORT_ERASE, "Erase application request", source=FOREIGN,
                expert="Datagram shorter than its message: 1 byte, at least 2 bytes expected"),
        request(MOVED, PORT_SET_MAC, f"Set MAC {NEW_MAC}", source=FOREIGN,
                expert="Datagram longer than its message: 7 bytes, at most 6 bytes expected",
                **{"set_mac.mac": mac_bare}),
    ]


def tshark(capture, *arguments):
    """tshark reading the capture file only, with the dissector, no name
    look-ups and no personal configuration."""
    with tempfile.TemporaryDirectory(prefix="ktu-tshark-") as home:
        environment = dict(os.environ, HOME=home, WIRESHARK_CONFIG_DIR=home, LC_ALL="C.UTF-8")
        done = subprocess.run(["tshark", "-n", "-X", f"lua_script:{DISSECTOR}",
                               "-r", str(capture), *arguments],
                              capture_output=True, text=True, env=environment, timeout=120)
    # Said to every root user; nothing else may come.
    complaints = [line for line in done.stderr.splitlines()
                  if line.strip() and not line.startswith("Running as user")]
    assert done.returncode == 0 and not complaints, done.stderr
    return done.stdout


def field_rows(capture, columns, display_filter):
    arguments = ["-Y", display_filter, "-T", "fields", "-E", "separator=|", "-E",
                 "occurrence=a", "-E", "aggregator=,"]
    for column in columns:
        arguments += ["-e", column]
    text = tshark(capture, *arguments)
    return [dict(zip(columns, line.split("|"))) for line in text.splitlines()]


class DissectorTest(LanTestCase):
    foreign = True

    def start_capture(self):
        capture = self.lan.workdir / "session.pcap"
        log = self.lan.workdir / "tcpdump.err"
        with open(log, "wb") as err:
            # -Z root: the file lies in root's temporary folder. Immediate mode
            # hands every packet over at once, so none is still buffered when
            # the capture ends.
            tcpdump = self.lan.spawn("br", ["tcpdump", "-i", "br0", "-n", "-U", "--immediate-mode",
                                            "-Z", "root", "-w", str(capture), "udp"],
                                     stdout=subprocess.DEVNULL, stderr=err,
                                     stdin=subprocess.DEVNULL)
        wait_until(lambda: b"listening on" in log.read_bytes() or tcpdump.poll() is not None,
                   10, "tcpdump to start")
        self.assertIsNone(tcpdump.poll(), log.read_text())
        return tcpdump, capture

    def run_session(self):
        receiver = Receiver(RX)
        ktu = self.lan.start_ktu()
        sim = self.lan.start_sim(receiver, "--interval-ms", "300")
        ktu.expect(BANNER + status_text(receiver) + PROMPT)
        sim.wait_for_datagrams("rx", PORT_SELECT, 1)
        self.write_file("image.bin", IMAGE)
        ktu.send("status\n")
        ktu.expect(status_text(receiver) + PROMPT)
        ktu.send("load image.bin\n")
        ktu.expect(LOADING + ".." + COMPLETE + PROMPT)
        ktu.send("erase\neraseconfig\nrun\n")
        ktu.expect("Application Code Erased.\n" + PROMPT + "Configuration erased.\n" + PROMPT +
                   "This Q41 has no application code installed.\n" + PROMPT)
        ktu.send(f"mac {NEW_MAC}\n")
        ktu.expect("\n" + status_text(receiver, mac=NEW_MAC, application="") + PROMPT)
        ktu.send(f"ip {MOVED}\n")
        ktu.expect("\n" + status_text(receiver, mac=NEW_MAC, ip=MOVED, application="") + PROMPT)
        send_datagrams(self.lan, "foreign", MOVED, MALFORMED, from_port=TOOL_PORT,
                       from_address=FOREIGN)
        wait_until(lambda: len(sim.notes("malformed")) == len(MALFORMED), 5,
                   "the receiver to log the malformed requests")
        self.finish(ktu)
        return sim

    def test_session_decodes_field_by_field(self):
        tcpdump, capture = self.start_capture()
        sim = self.run_session()
        end_process(tcpdump)
        self.lan.forget(tcpdump)
        sim.stop()

        # The session the tool drew, as the receiver logged its first block.
        session = int.from_bytes(sim.datagrams("rx", PORT_LOAD_BLOCK)[0].payload[:2], "big")
        rows = field_rows(capture, COLUMNS, "q41 && !icmp && q41.direction != \"report\"")
        expected = [{column: row.get(column, "") for column in COLUMNS}
                    for row in expected_rows(session)]
        for index in range(max(len(rows), len(expected))):
            with self.subTest(row=index):
                self.assertEqual(rows[index] if index < len(rows) else None,
                                 expected[index] if index < len(expected) else None)

        # Status reports come on their own clock: each must be one of the
        # states the receiver went through, the first one exactly.
        reports = field_rows(capture, STATUS_COLUMNS, "q41.direction == \"report\"")
        self.assertGreaterEqual(len(reports), 3)
        first = {"ip.src": RX, "udp.srcport": "6483", "ip.dst": BROADCAST, "udp.dstport": "6482",
                 "q41.status.bootloader": "BL 1.04", "q41.status.mac": "00:0a:b5:00:00:01",
                 "q41.status.ip": RX, "q41.status.application": "APP 3.2.1",
                 "q41.status.installed": "1", "q41.status.download_status": "0",
                 "_ws.expert.message": ""}
        self.assertEqual(reports[0], first)
        states = {(RX, "00:0a:b5:00:00:01", "APP 3.2.1", "1"),
                  (RX, "00:0a:b5:00:00:01", "APP uploaded", "1"),
                  (RX, "00:0a:b5:00:00:01", "", "0"),
                  (RX, "00:0a:b5:00:00:02", "", "0"),
                  (MOVED, "00:0a:b5:00:00:02", "", "0")}
        for report in reports:
            with self.subTest(report=report):
                self.assertIn((report["q41.status.ip"], report["q41.status.mac"],
                               report["q41.status.application"], report["q41.status.installed"]),
                              states)
                self.assertEqual(report["ip.src"], report["q41.status.ip"])
                self.assertEqual(report["q41.status.bootloader"], "BL 1.04")
                self.assertEqual(report["_ws.expert.message"], "")

        # Nothing the dissector met threw an error.
        tree = tshark(capture, "-V")
        self.assertNotIn("Lua Error", tree)
        self.assertNotIn("Malformed Packet", tree)


def udp_frame(source, destination, source_port, destination_port, payload):
    """An Ethernet frame with one IPv4 UDP datagram (checksums left zero)."""
    udp = struct.pack("!HHHH", source_port, destination_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes(map(int, source.split("."))), bytes(map(int, destination.split("."))))
    return b"\xff" * 6 + b"\x02" * 6 + b"\x08\x00" + ip + udp


def write_pcap(path, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for number, frame in enumerate(frames):
            out.write(struct.pack("<IIII", number, 0, len(frame), len(frame)) + frame)


def well_formed(port, is_reply, length):
    """`length` bytes that are right for the message but for their number."""
    if not is_reply and port in (PORT_ERASE, PORT_RUN, PORT_ERASE_CONFIG):
        return (port.to_bytes(2, "big") + bytes(length))[:length]
    if not is_reply and port == PORT_LOAD_BLOCK:
        return (struct.pack("!HHH", 7, 0, max(length - 6, 0) // 2) + bytes(length))[:length]
    if is_reply:
        return (struct.pack("!H", 8000) + bytes(length))[:length]
    return bytes(length)


class LengthTest(unittest.TestCase):
    """Each message one byte short, just right and one byte long, written to
    a capture file: the dissector notes the wrong lengths and decodes on."""

    LENGTHS = [  # reply?, port, {length: note}
        (False, PORT_SET_MAC, {5: "shorter", 6: "", 7: "longer"}),
        (False, PORT_LOAD_BLOCK, {6: "shorter", 7: "", 1030: "", 1031: "longer"}),
        (False, PORT_ERASE, {1: "shorter", 2: "", 3: "longer"}),
        (False, PORT_RUN, {3: "longer"}),
        (False, PORT_ERASE_CONFIG, {1: "shorter"}),
        (False, PORT_SELECT, {5: "shorter", 6: "", 7: "longer"}),
        (False, PORT_SET_IP, {3: "shorter", 4: "", 5: "longer"}),
        (True, PORT_STATUS, {105: "shorter", 106: "", 107: "longer", 1: "shorter"}),
        (True, PORT_SET_MAC, {1: "shorter", 2: "", 3: "longer"}),
        (True, PORT_LOAD_BLOCK, {1: "shorter", 12: "", 13: "longer"}),
        (True, PORT_SET_IP, {1: "", 40: ""}),  # its payload is not read
    ]
    ROWS = [(is_reply, port, length, note) for is_reply, port, lengths in LENGTHS
            for length, note in lengths.items()]

    def test_wrong_lengths_get_a_note(self):
        frames = []
        for is_reply, port, length, _ in self.ROWS:
            payload = well_formed(port, is_reply, length)
            if is_reply:
                frames.append(udp_frame(RX, PC, port, TOOL_PORT, payload))
            else:
                frames.append(udp_frame(PC, RX, TOOL_PORT, port, payload))
        with tempfile.TemporaryDirectory(prefix="ktu-lengths-") as folder:
            capture = pathlib.Path(folder) / "lengths.pcap"
            write_pcap(capture, frames)
            rows = field_rows(capture, ["q41.message", "q41.direction", "_ws.expert.message"],
                              "q41")
            tree = tshark(capture, "-V")
        self.assertEqual(len(rows), len(self.ROWS))
        for (is_reply, port, length, note), row in zip(self.ROWS, rows):
            with self.subTest(reply=is_reply, port=port, length=length):
                self.assertEqual(row["q41.message"], str(port))
                shown = row["_ws.expert.message"]
                if note:
                    self.assertTrue(shown.startswith(
                        f"Datagram {note} than its message: {length} byte"), shown)
                else:
                    self.assertEqual(shown, "")
        self.assertNotIn("Lua Error", tree)
        self.assertNotIn("Malformed Packet", tree)
