"""The ktu_fleet Ansible module without a LAN: the command line it makes of
a task's parameters, how it reads ktu-fleet's end, and the module run whole
by Ansible's own interpreter against a stand-in ktu-fleet that sends
nothing."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

LIBRARY = pathlib.Path(__file__).resolve().parents[2] / "contrib" / "ansible" / "library"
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
             ["load", "/srv/fw.bin", "--all", "--expect-version", "APP 4.0", "--skip-current",
              "--retries", "2", "--listen", "2", "--log", "/var/log/k.jsonl", "--json"]),
            # --parallel only where the program knows it.
            (params(command="load", macs=[A], image="fw.bin", parallel=8), False, True,
             ["load", "fw.bin", "--mac", A, "--parallel", "8", "--json"]),
            (params(command="load", macs=[A], image="fw.bin", parallel=8), False, False,
             ["load", "fw.bin", "--mac", A, "--json"]),
            # The task confirms what destroys; check mode sends nothing.
            (params(command="erase", all=True), False, False,
             ["erase", "--all", "--yes", "--json"]),
            (params(command="eraseconfig", macs=[B], timeout="5"), True, False,
             ["eraseconfig", "--mac", B, "--timeout", "5", "--yes", "--dry-run", "--json"]),
            (params(command="run", all=True), True, False, ["run", "--all", "--dry-run", "--json"]),
            # status sends nothing anyway, and takes no --dry-run.
            (params(command="status", all=True), True, False, ["status", "--all", "--json"]),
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
            (params(command="load", all=True, image="f.bin", parallel=33), "parallel must be"),
            (params(command="load", all=True, image="f.bin", retries=6), "retries must be"),
        ]
        for task, cause in rows:
            with self.subTest(cause=cause):
                self.assertTrue(any(cause in problem for problem in ktu_fleet.problems(task)),
                                ktu_fleet.problems(task))
        self.assertEqual(ktu_fleet.problems(params(command="load", all=True, image="f.bin",
                                                   parallel=32, retries=5)), [])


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
            (dict(command="run"), "one of macs and all is required"),
            (dict(command="run", all=True, macs=[A]), "macs and all are mutually exclusive"),
            (dict(command="run", all=False), "one of macs and all is required"),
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
        self.assertEqual(sent, ["load", "--help", "load", "f.bin", "--all", "--json"])
        self.assertTrue(any("no --parallel" in warning for warning in result["warnings"]), result)
        self.assertEqual(result["records"][0]["mac"], A)
        self.assertFalse(result.get("failed"), result)


if __name__ == "__main__":
    unittest.main()
