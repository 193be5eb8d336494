"""The ktu_fleet Ansible module without a LAN: the command line it makes of
a task's parameters, how it reads ktu-fleet's end, and the module run whole
by Ansible's own interpreter against a stand-in ktu-fleet that sends
nothing."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

COLLECTION = pathlib.Path(__file__).resolve().parents[2] / "contrib" / "ansible"
LIBRARY = COLLECTION / "plugins" / "modules"
sys.path.insert(0, str(LIBRARY))
import ktu_fleet  # noqa: E402

A = "00-0a-b5-00-00-01"
B = "00-0a-b5-00-00-02"


def params(**given):
    """The task's parameters with the module's defaults."""
    values = {name: option.get("default") for name, option in ktu_fleet.PARAMETERS.items()}
    values.update(given)
    return values


def line(**fields):
    return json.dumps(fields) + "\n"


class CommandLineTest(unittest.TestCase):
    def test_each_task_gives_its_command_line(self):
        rows = [
            (params(command="status", macs=[A, B]), False, True,
             ["status", "--mac", f"{A},{B}", "--json"]),
            (params(command="load", all=True, image="/srv/fw.bin", expect_version="APP 4.0",
                    skip_current=True, retries=2, log="/var/log/k.jsonl", listen="2"), False, False,
             ["load", "--all", "--expect-version", "APP 4.0", "--skip-current", "--retries", "2",
              "--listen", "2", "--log", "/var/log/k.jsonl", "--json", "--", "/srv/fw.bin"]),
            # An image named like an option is still the image.
            (params(command="load", macs=[A], image="--help"), False, False,
             ["load", "--mac", A, "--json", "--", "--help"]),
            # --parallel only where the program knows it; the guards as given.
            (params(command="load", macs=[A], image="fw.bin", parallel=8), False, True,
             ["load", "--mac", A, "--parallel", "8", "--json", "--", "fw.bin"]),
            (params(command="load", macs=[A], image="fw.bin", parallel=8), False, False,
             ["load", "--mac", A, "--json", "--", "fw.bin"]),
            (params(command="load", all=True, image="fw.bin", canary=2, max_failures=3), True,
             False, ["load", "--all", "--canary", "2", "--max-failures", "3", "--dry-run",
                     "--json", "--", "fw.bin"]),
            # The file's MACs behind those named.
            (params(command="run", macs=[A], mac_file="/etc/site.macs"), False, False,
             ["run", "--mac", A, "--mac-file", "/etc/site.macs", "--json"]),
            # The task confirms what destroys; check mode sends nothing.
            (params(command="erase", all=True), False, False,
             ["erase", "--all", "--yes", "--json"]),
            (params(command="eraseconfig", macs=[B], timeout="5"), True, False,
             ["eraseconfig", "--mac", B, "--timeout", "5", "--yes", "--dry-run", "--json"]),
            (params(command="run", all=True), True, False, ["run", "--all", "--dry-run", "--json"]),
            (params(command="ip", macs=[A], address="10.0.0.5"), True, False,
             ["ip", "--mac", A, "--yes", "--dry-run", "--json", "--", "10.0.0.5"]),
            (params(command="mac", macs=[A], new_mac=B), False, False,
             ["mac", "--mac", A, "--yes", "--json", "--", B]),
            # status, list and doctor send nothing that changes a receiver,
            # and take no --dry-run.
            (params(command="status", all=True), True, False, ["status", "--all", "--json"]),
            (params(command="list", listen="3"), True, False, ["list", "--listen", "3", "--json"]),
            (params(command="doctor"), True, False, ["doctor", "--json"]),
        ]
        for task, check_mode, knows_parallel, expected in rows:
            with self.subTest(task=task, check_mode=check_mode):
                self.assertEqual(ktu_fleet.command_line("ktu-fleet", task, check_mode,
                                                        knows_parallel),
                                 ["ktu-fleet", *expected])

    def test_what_does_not_fit_the_command_is_refused(self):
        rows = [
            (params(command="run", all=True, image="fw.bin"), "image is for command=load only"),
            (params(command="erase", all=True, skip_current=True, expect_version="x"),
             "expect_version is for command=load only"),
            (params(command="status", all=True, log="x.jsonl"), "log is not for command=status"),
            (params(command="run", macs=[]), "macs names no receiver"),
            (params(command="run", all=True, mac_file="x"), "all is mutually exclusive"),
            (params(command="load", all=True, image="f.bin", parallel=255), "parallel must be"),
            (params(command="load", all=True, image="f.bin", retries=6), "retries must be"),
            (params(command="load", all=True, image="f.bin", canary=0), "canary must be 1"),
            (params(command="load", all=True, image="f.bin", max_failures=0),
             "max_failures must be 1"),
            (params(command="run", all=True, canary=1), "canary is for command=load only"),
            (params(command="list", all=True), "all is not for command=list"),
            (params(command="doctor", macs=[A]), "macs is not for command=doctor"),
            (params(command="list", log="x.jsonl"), "log is not for command=list"),
            (params(command="ip", macs=[A, B], address="10.0.0.5"), "exactly one receiver"),
            (params(command="mac", all=True, new_mac=B), "names one receiver, in macs"),
            (params(command="run", all=True, address="10.0.0.5"), "address is for command=ip"),
        ]
        for task, cause in rows:
            with self.subTest(cause=cause):
                self.assertTrue(any(cause in problem for problem in ktu_fleet.problems(task)),
                                ktu_fleet.problems(task))
        for task in (params(command="load", all=True, image="f.bin", parallel=254, retries=5,
                            canary=1, max_failures=1),
                     params(command="status", macs=[A], mac_file="site.macs"),
                     params(command="list"), params(command="doctor", listen="1"),
                     params(command="ip", macs=[A], address="10.0.0.5")):
            with self.subTest(task=task):
                self.assertEqual(ktu_fleet.problems(task), [])


class OutcomeTest(unittest.TestCase):
    load = params(command="load", all=True, image="fw.bin", expect_version="APP 4.0",
                  skip_current=True)

    def test_changed_and_failed_follow_the_records_and_the_status(self):
        loaded = line(type="result", mac=A, ok=True, changed=True, application_before="APP 3")
        current = line(type="result", mac=B, ok=True, changed=False,
                       application_before="APP 4.0")
        refused = line(type="result", mac=B, ok=False, changed=False, application_before=None)
        rows = [
            # (check mode, status, stdout, stderr, changed, failed, failed targets)
            (False, 0, loaded + current, "", True, False, []),
            (False, 0, current, "", False, False, []),
            (False, 4, loaded + refused, f"ktu-fleet: {B}: ambiguous\n", True, True, [B]),
            # status: a receiver not heard has a line, no object.
            (False, 3, "", f"ktu-fleet: {A}: not heard in 2 s\n", False, True, [A]),
            (False, 2, "", "ktu-fleet: --listen: 'x' is not a number\n", False, True, []),
            # A dry run changes nothing; would a real one?
            (True, 0, line(type="result", mac=A, ok=True, changed=False,
                           application_before="APP 3") + current, "", True, False, []),
            (True, 0, current, "", False, False, []),
            # Where the dry run's records say what would be done, they decide.
            (True, 0, line(type="result", mac=A, ok=True, changed=False, would_change=False,
                           application_before="APP 3"), "", False, False, []),
            (True, 0, line(type="result", mac=B, ok=True, changed=False, would_change=True,
                           application_before="APP 4.0"), "", True, False, []),
        ]
        summary = line(type="summary", summary=True, ok=1, failed=0, changed=0)
        for check_mode, rc, stdout, stderr, changed, failed, targets in rows:
            with self.subTest(stdout=stdout, stderr=stderr, check_mode=check_mode):
                is_failed, result = ktu_fleet.outcome(self.load, check_mode, rc, stdout + summary,
                                                      stderr)
                self.assertEqual((result["changed"], is_failed, result["failed_targets"]),
                                 (changed, failed, targets))
                self.assertEqual(result["summary"]["type"], "summary")
                self.assertEqual(len(result["records"]), stdout.count("\n"))
                if failed:
                    self.assertIn(f"status {rc}", result["msg"])
                    for mac in targets:
                        self.assertIn(mac, result["msg"])

    def test_a_run_without_a_summary_fails_however_it_ended(self):
        rows = [
            # (command, status, stdout): ktu-fleet ended with no record of
            # what it did, as when an image called --help was taken for
            # the option, or it ended before its last line.
            ("load", 0, ""),
            ("load", 0, line(type="result", mac=A, ok=True, changed=True)),
            ("status", 0, line(type="receiver", mac=A, changed=False)),
            ("doctor", 0, ""),
        ]
        for command, rc, stdout in rows:
            with self.subTest(command=command, stdout=stdout):
                task = params(command=command, all=command not in ("doctor",), image="fw.bin")
                is_failed, result = ktu_fleet.outcome(task, False, rc, stdout, "")
                self.assertTrue(is_failed, result)
                self.assertIn("status 0, but wrote no", result["msg"])
        doctor = (line(type="check", name="port", status="ok", detail="free", remedy=None) +
                  line(type="check", name="listen", status="fail", detail="no receiver heard",
                       remedy="check the cable"))
        is_failed, result = ktu_fleet.outcome(params(command="doctor"), False, 1, doctor, "")
        self.assertTrue(is_failed)
        self.assertIn("listen: no receiver heard", result["msg"])
        self.assertEqual([check["name"] for check in result["checks"]], ["port", "listen"])
        is_failed, _ = ktu_fleet.outcome(params(command="doctor"), False, 0, doctor, "")
        self.assertFalse(is_failed)

    def test_the_diff_shows_each_changed_receivers_version_or_address(self):
        summary = line(type="summary", summary=True, ok=2, failed=0, changed=1)
        loaded = line(type="result", mac=A, ok=True, changed=True, application_before="APP 3",
                      application_after="APP 4.0")
        current = line(type="result", mac=B, ok=True, changed=False,
                       application_before="APP 4.0", application_after="APP 4.0")
        blank = line(type="result", mac=B, ok=True, changed=False, would_change=True,
                     application_before=None)
        moved = line(type="result", mac=A, ok=True, changed=True, address_before="10.0.0.4",
                     address_after="10.0.0.5")
        rows = [
            (self.load, False, loaded + current, [(A, "APP 3\n", "APP 4.0\n")]),
            (self.load, True, blank + current, [(B, "(none)\n", "APP 4.0\n")]),
            (params(command="load", all=True, image="/srv/fw-4.bin"), True, blank,
             [(B, "(none)\n", "the image fw-4.bin\n")]),
            (params(command="ip", macs=[A], address="10.0.0.5"), False, moved,
             [(A, "10.0.0.4\n", "10.0.0.5\n")]),
            (params(command="run", all=True), False, line(type="result", mac=A, ok=True,
                                                          changed=True), []),
        ]
        for task, check_mode, stdout, expected in rows:
            with self.subTest(task=task, check_mode=check_mode):
                _, result = ktu_fleet.outcome(task, check_mode, 0, stdout + summary, "")
                self.assertEqual([(d["before_header"], d["before"], d["after"])
                                  for d in result["diff"]], expected)


STAND_IN = """#!/bin/sh
# ktu-fleet's stand-in: records its arguments, answers --help, sends nothing.
printf '%s\\n' "$@" >> "$0.args"
case "$*" in *--help*) echo "Usage: ktu-fleet load IMAGE"; exit 0;; esac
echo '{"type":"result","mac":"00-0a-b5-00-00-01","ok":true,"changed":true}'
echo '{"type":"summary","summary":true,"ok":1,"failed":0,"changed":1}'
"""


@unittest.skipUnless(shutil.which("ansible-playbook"), "ansible-core is not installed")
class ModuleRunTest(unittest.TestCase):
    """The module as Ansible starts it: its argument file, with the
    interpreter that ansible-playbook runs on."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="ktu-ansible-test-"))
        self.addCleanup(shutil.rmtree, self.folder)
        self.fleet = self.folder / "ktu-fleet"
        self.fleet.write_text(STAND_IN)
        self.fleet.chmod(0o755)
        with open(shutil.which("ansible-playbook")) as launcher:
            self.python = launcher.readline()[2:].strip().split()[-1]

    def module(self, check_mode=False, **task):
        arguments = dict(task, executable=str(self.fleet), _ansible_check_mode=check_mode,
                         _ansible_tmpdir=str(self.folder), _ansible_remote_tmp=str(self.folder))
        argument_file = self.folder / "args.json"
        argument_file.write_text(json.dumps({"ANSIBLE_MODULE_ARGS": arguments}))
        run = subprocess.run([self.python, str(LIBRARY / "ktu_fleet.py"), str(argument_file)],
                             capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, HOME=str(self.folder)))
        args_file = pathlib.Path(str(self.fleet) + ".args")
        sent = args_file.read_text().splitlines() if args_file.exists() else []
        args_file.unlink(missing_ok=True)
        return json.loads(run.stdout), sent

    def test_the_module_checks_its_arguments_and_reports_the_records(self):
        refused = [
            (dict(command="run"), "one of macs, mac_file and all is required"),
            (dict(command="run", all=True, macs=[A]),
             "all is mutually exclusive with macs and mac_file"),
            (dict(command="run", all=False), "one of macs, mac_file and all is required"),
            (dict(command="load", all=True),
             "command is load but all of the following are missing: image"),
            (dict(command="load", all=True, image="f.bin", skip_current=True),
             "skip_current is True but all of the following are missing: expect_version"),
            (dict(command="reflash", all=True), "value of command must be one of"),
        ]
        for task, cause in refused:
            with self.subTest(task=task):
                result, sent = self.module(**task)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(cause, result["msg"])
                self.assertEqual(sent, [], "ktu-fleet was run")

        result, sent = self.module(check_mode=True, command="run", macs=[A])
        self.assertEqual(sent, ["run", "--mac", A, "--dry-run", "--json"])
        self.assertTrue(result["changed"])

        result, sent = self.module(command="load", all=True, image="f.bin", parallel=4)
        self.assertEqual(sent, ["load", "--help", "load", "--all", "--json", "--", "f.bin"])
        self.assertTrue(any("no --parallel" in warning for warning in result["warnings"]), result)
        self.assertEqual(result["records"][0]["mac"], A)
        self.assertFalse(result.get("failed"), result)


@unittest.skipUnless(shutil.which("ansible-galaxy"), "ansible-core is not installed")
class CollectionTest(unittest.TestCase):
    """The collection as a playbook anywhere gets it: built, installed into
    a folder of its own, and its module's documentation shown."""

    def test_the_collection_builds_installs_and_documents_its_module(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="ktu-ansible-collection-"))
        self.addCleanup(shutil.rmtree, folder)
        env = dict(os.environ, HOME=str(folder), ANSIBLE_HOME=str(folder / "home"),
                   ANSIBLE_LOCAL_TEMP=str(folder / "tmp"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_COLLECTIONS_PATH=str(folder / "collections"))

        def run(*command):
            done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                                  cwd=folder, env=env)
            self.assertEqual(done.returncode, 0, done)
            return done.stdout

        run("ansible-galaxy", "collection", "build", str(COLLECTION), "--output-path", str(folder))
        [archive] = folder.glob("ktu-fleet-*.tar.gz")
        # The collection's version is the project's, as CMake gives it, in
        # the three numbers that Galaxy needs.
        project = re.search(r"project\(ktu VERSION ([0-9.]+)",
                            (COLLECTION.parents[1] / "CMakeLists.txt").read_text())[1].split(".")
        version = ".".join(project + ["0"] * (3 - len(project)))
        self.assertEqual(archive.name, f"ktu-fleet-{version}.tar.gz")
        run("ansible-galaxy", "collection", "install", "--offline", "-p",
            str(folder / "collections"), str(archive))
        installed = folder / "collections" / "ansible_collections" / "ktu" / "fleet"
        self.assertTrue((installed / "plugins" / "modules" / "ktu_fleet.py").is_file())
        shown = json.loads(run("ansible-doc", "--json", "-t", "module", "ktu.fleet.ktu_fleet"))
        doc = shown["ktu.fleet.ktu_fleet"]["doc"]
        self.assertEqual(set(doc["options"]), set(ktu_fleet.PARAMETERS))
        self.assertEqual(doc["options"]["command"]["choices"],
                         ktu_fleet.PARAMETERS["command"]["choices"])
        for name, option in ktu_fleet.PARAMETERS.items():
            with self.subTest(option=name):
                self.assertEqual(doc["options"][name]["type"], option["type"])


if __name__ == "__main__":
    unittest.main()
