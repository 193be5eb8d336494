#!/usr/bin/env python3
"""Checks that ktu-fleet's bash completion keeps up with the program.

    completion_check.py --ktu-fleet PATH COMPLETION

The completion must offer every command that `ktu-fleet --help` lists and,
after each command, exactly the options of that command's --help. Each
gap is printed; the exit status is 1 if any.
"""

import argparse
import re
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from man_coverage import fleet_commands, fleet_options  # noqa: E402


def completed(completion, words):
    """What the completion offers for the last of `words` (after ktu-fleet)."""
    script = f"""
source "$1"
shift
COMP_WORDS=(ktu-fleet "$@")
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_ktu_fleet
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    shown = subprocess.run(["bash", "-c", script, "bash", completion, *words],
                           capture_output=True, text=True, check=True)
    return sorted(line for line in shown.stdout.splitlines() if line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ktu-fleet", required=True)
    parser.add_argument("completion")
    args = parser.parse_args()

    gaps = []
    commands = fleet_commands(args.ktu_fleet)
    if len(commands) < 8:
        gaps.append(f"ktu-fleet --help lists only the commands {commands}")
    offered = completed(args.completion, [""])
    gaps += [f"the command {word} is not offered" for word in commands if word not in offered]
    for word in commands:
        options = sorted("--" + option for option in fleet_options(args.ktu_fleet, word))
        offered = completed(args.completion, [word, "--"])
        if offered != options:
            gaps.append(f"after {word}: offers {offered}, --help lists {options}")
    for gap in gaps:
        print(gap)
    return 1 if gaps else 0


if __name__ == "__main__":
    sys.exit(main())
