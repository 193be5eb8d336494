#!/usr/bin/env python3
"""The figures of CTest runs, from the JUnit files they wrote (--output-junit).

    ctest-results.py check STATUS FILE    after one run; STATUS is ctest's exit status
    ctest-results.py summary FILE...      the closing line of the runs, and their skips
    ctest-results.py failures DIR FILE... each failed test's name and its log, written to DIR

check fails when a test failed, when STATUS and the file disagree, and when
a test was skipped, unless KTU_ALLOW_SKIPS=1; it lists the skips and why
either way. summary prints "tests: N passed, M failed" last.

CTest's JUnit status "notrun" covers two cases: a test that asked to be
skipped (its SKIP_RETURN_CODE), and one that could not run at all (no
executable, a failed fixture), which CTest counts as failed. So do we.
"""

import collections
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The line the e2e runner prints for each case it skipped.
SKIPPED_CASE = re.compile(r"^skipped (\S+): (.*)$", re.MULTILINE)


class Run:
    def __init__(self, path):
        self.passed, self.failed, self.skipped = [], [], []
        self.output = {}
        try:
            suite = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            sys.exit(f"ctest-results: no results in {path}: {error}")
        for case in suite.iter("testcase"):
            name, status = case.get("name"), case.get("status")
            skipped = case.find("skipped")
            if status == "run" and case.find("failure") is None:
                self.passed.append(name)
            elif status == "disabled" or (
                    status == "notrun" and skipped is not None
                    and skipped.get("message", "").startswith("SKIP_")):
                self.skipped.append((name, reasons(case, skipped)))
            else:
                self.failed.append(name)
                self.output[name] = case.findtext("system-out") or ""


def reasons(case, skipped):
    """Why a test was skipped: the reasons of its skipped cases, each with
    how many it skipped, or CTest's own word."""
    output = case.findtext("system-out") or ""
    counted = collections.Counter(reason for _, reason in SKIPPED_CASE.findall(output))
    if not counted:
        return [skipped.get("message") if skipped is not None else case.get("status")]
    return [f"{reason} ({count} case{'s' if count > 1 else ''})"
            for reason, count in counted.items()]


def list_skips(runs):
    for run in runs:
        for name, why in run.skipped:
            for reason in why:
                print(f"  skipped {name}: {reason}")


def check(status, path):
    run = Run(path)
    if run.failed:
        print(f"failed: {', '.join(run.failed)}")
        print(f"tests: {len(run.passed)} passed, {len(run.failed)} failed")
        return 1
    if status != 0:
        print(f"ctest ended with status {status}, yet {path} records no failed test")
        return 1
    if run.skipped:
        allowed = os.environ.get("KTU_ALLOW_SKIPS") == "1"
        print(f"{len(run.skipped)} test{'s' if len(run.skipped) > 1 else ''} skipped"
              f"{' (KTU_ALLOW_SKIPS=1)' if allowed else ''}:")
        list_skips([run])
        if not allowed:
            print("a run that skips tests has not passed; KTU_ALLOW_SKIPS=1 lets skips pass")
            return 1
    return 0


def summary(paths):
    runs = [Run(path) for path in paths]
    if any(run.skipped for run in runs):
        print("skipped, as KTU_ALLOW_SKIPS=1 allows:")
        list_skips(runs)
    passed = sum(len(run.passed) for run in runs)
    failed = sum(len(run.failed) for run in runs)
    print(f"tests: {passed} passed, {failed} failed")
    return 1 if failed else 0


def failures(folder, paths):
    """For a run that has failed: what failed, where its output now is."""
    os.makedirs(folder, exist_ok=True)
    for path in paths:
        if not os.path.exists(path):
            continue
        run = Run(path)
        for name in run.failed:
            log = os.path.join(folder, re.sub(r"[^\w.-]", "_", name) + ".log")
            with open(log, "w", encoding="utf-8") as file:
                file.write(run.output[name])
            print(f"  failed {name}: {log}")
    return 0


def main(argv):
    if len(argv) == 3 and argv[0] == "check" and argv[1].isdigit():
        return check(int(argv[1]), argv[2])
    if len(argv) >= 2 and argv[0] == "summary":
        return summary(argv[1:])
    if len(argv) >= 2 and argv[0] == "failures":
        return failures(argv[1], argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
