#!/usr/bin/env python3
"""Runs end-to-end test modules against built ktu and q41sim binaries.

    run.py --ktu PATH --q41sim PATH [--deb PATH] MODULE...

Exit status 0 when every test passed, 1 on any failure, 77 when every test
was skipped (no LAN could be built outside CI). SIGINT and SIGTERM still
take down every LAN that is up.
"""

import argparse
import os
import pathlib
import signal
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import harness  # noqa: E402

SKIPPED_ALL = 77


class Interrupted(KeyboardInterrupt):
    """unittest records most exceptions as a test's error and goes on; a
    KeyboardInterrupt stops the whole run."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def interrupted(signum, _frame):
    raise Interrupted(signum)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ktu", required=True)
    parser.add_argument("--q41sim", required=True)
    parser.add_argument("--deb", help="the Debian package, for test_package")
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()
    for path in (args.ktu, args.q41sim):
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path}")
    harness.KTU = os.path.abspath(args.ktu)
    harness.Q41SIM = os.path.abspath(args.q41sim)
    if args.deb:
        harness.DEB = os.path.abspath(args.deb)

    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    try:
        suite = unittest.defaultTestLoader.loadTestsFromNames(args.modules)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    except KeyboardInterrupt as stop:
        print("interrupted: taking the test LANs down", file=sys.stderr)
        return 128 + getattr(stop, "signum", signal.SIGINT)
    finally:
        harness.take_down_all_lans()

    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED_ALL
    return 0


if __name__ == "__main__":
    sys.exit(main())
