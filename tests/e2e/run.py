#!/usr/bin/env python3
"""Runs end-to-end test modules against built ktu and q41sim binaries.

    run.py [--target linux|windows] [--wine-template DIR] [--stack linux|lwip]
           --ktu PATH --q41sim PATH [--fleet PATH] [--deb PATH]...
           [--installer PATH --netsh-stand-in PATH] MODULE...

--fleet is ktu-fleet, for the modules that run it; --deb each Debian
package, for test_package; --installer the Windows installer and
--netsh-stand-in the netsh.exe that records its arguments, for
test_installer. With --target windows,
--ktu and --fleet name ktu.exe and ktu-fleet.exe, run under Wine; DIR is
a Wine prefix made in a private network namespace (tests/wine/wine-prefix.sh
template), which each test LAN copies. With --stack lwip the receivers
run on lwIP, each on a TAP device of its namespace, instead of on the
namespace's own IP stack.

Exit status 0 when every test passed, 1 on any failure, 77 when a test was
skipped that the harness does not list with its reason (no LAN could be
built outside CI, say): CTest then counts the module as skipped, not as
passed. In CI (CI=true) such a skip is a failure. SIGINT and SIGTERM still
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

SKIPPED = 77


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
    parser.add_argument("--target", choices=("linux", "windows"), default="linux")
    parser.add_argument("--wine-template")
    parser.add_argument("--stack", choices=("linux", "lwip"), default="linux")
    parser.add_argument("--ktu", required=True)
    parser.add_argument("--q41sim", required=True)
    parser.add_argument("--fleet", help="ktu-fleet, for the modules that run it")
    parser.add_argument("--deb", action="append", default=[],
                        help="a Debian package, for test_package")
    parser.add_argument("--installer", help="the Windows installer, for test_installer")
    parser.add_argument("--netsh-stand-in", help="netsh.exe that records, for test_installer")
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()
    if not os.access(args.q41sim, os.X_OK):
        parser.error(f"not an executable: {args.q41sim}")
    # A .exe is started through wine and needs no execute bit.
    for program in filter(None, (args.ktu, args.fleet)):
        if not os.access(program, os.X_OK if args.target == "linux" else os.R_OK):
            parser.error(f"not an executable: {program}")
    harness.KTU = os.path.abspath(args.ktu)
    harness.Q41SIM = os.path.abspath(args.q41sim)
    if args.fleet:
        harness.FLEET = os.path.abspath(args.fleet)
    harness.TARGET = args.target
    harness.STACK = args.stack
    if args.target == "windows":
        if not args.wine_template or not os.path.isfile(os.path.join(args.wine_template,
                                                                     "system.reg")):
            parser.error(f"--target windows needs --wine-template, a Wine prefix: "
                         f"{args.wine_template}")
        harness.WINE_TEMPLATE = os.path.realpath(args.wine_template)
    harness.DEBS = [os.path.abspath(deb) for deb in args.deb]
    if args.installer:
        harness.INSTALLER = os.path.abspath(args.installer)
    if args.netsh_stand_in:
        harness.NETSH_STAND_IN = os.path.abspath(args.netsh_stand_in)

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

    for test, reason in result.skipped:
        # On one line, for whoever collects these (scripts/ctest-results.py).
        print(f"skipped {test.id()}: {' '.join(reason.split())}")
    unlisted = [test.id() for test, reason in result.skipped
                if harness.skip_reason(test.id()) != reason]
    if unlisted and os.environ.get("CI") == "true":
        print(f"CI=true: skips not listed in the harness: {', '.join(unlisted)}")
        return 1
    if not result.wasSuccessful():
        return 1
    if unlisted:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
