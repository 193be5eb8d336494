#!/usr/bin/env python3
"""Checks that ktu-fleet's bash completion keeps up with the program.

    completion_check.py --ktu-fleet PATH COMPLETION

The completion must offer every command that `ktu-fleet --help` lists and,
after each command, exactly the options of that command's --help; after an
option that its --help shows with a value (--listen SECONDS), no option
word, and after --log FILE and --mac-file FILE the file names; for load's
IMAGE, the names that hold ".bin" and the folders; after --mac, the MACs of
ktu-fleet's cache file, also after a comma, and none when it is turned off.
Each gap is printed; the exit status is
1 if any.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from man_coverage import fleet_commands, fleet_help, fleet_options  # noqa: E402


def value_options(program, command):
    """The options that --help shows with the name of a value."""
    return sorted(set(re.findall(r"^\s+--([a-z][a-z-]*) [A-Z]", fleet_help(program, command),
                                 flags=re.M)))


# The user's cache folder while the completion runs: one of the check's own,
# so that what the user's ktu-fleet heard last plays no part.
CACHE = {"XDG_CACHE_HOME": ""}


def completed(completion, words, folder=None, environment=None):
    """What the completion offers for the last of `words` (after ktu-fleet),
    with `environment` added to the check's own."""
    script = f"""
source "$1"
shift
COMP_WORDS=(ktu-fleet "$@")
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_ktu_fleet
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    variables = {name: value for name, value in os.environ.items()
                 if name != "KTU_FLEET_MAC_CACHE"}
    variables.update(CACHE)
    variables.update(environment or {})
    shown = subprocess.run(["bash", "-c", script, "bash", completion, *words],
                           capture_output=True, text=True, check=True, cwd=folder,
                           env=variables)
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
    completion = str(pathlib.Path(args.completion).resolve())
    with tempfile.TemporaryDirectory() as cache:
        CACHE["XDG_CACHE_HOME"] = cache
        gaps += check_values(args, commands, completion)
        gaps += check_heard_macs(completion, pathlib.Path(cache))
    for gap in gaps:
        print(gap)
    return 1 if gaps else 0


def check_heard_macs(completion, cache):
    gaps = []
    (cache / "ktu").mkdir()
    (cache / "ktu" / "heard-macs").write_text("00-0a-b5-00-00-01\n00-0a-b5-00-01-02\n")
    first, second = "00-0a-b5-00-00-01", "00-0a-b5-00-01-02"
    cases = [
        (["status", "--mac", ""], None, [first, second]),
        (["load", "app.bin", "--mac", "00-0a-b5-00-01"], None, [second]),
        # One named already is not offered again.
        (["erase", "--mac", first + ","], None, [f"{first},{second}"]),
        (["run", "--mac", f"{second},00-0a-b5-00-0"], None, [f"{second},{first}"]),
        (["run", "--mac", f"{second},{first},"], None, []),
        (["status", "--mac", ""], {"KTU_FLEET_MAC_CACHE": "off"}, []),
        # A relative XDG_CACHE_HOME is ignored for ~/.cache.
        (["status", "--mac", ""], {"XDG_CACHE_HOME": "relative", "HOME": str(cache / "home")},
         []),
    ]
    for words, environment, wanted in cases:
        offered = completed(completion, words, environment=environment)
        if offered != wanted:
            gaps.append(f"after {' '.join(words)!r} with {environment}: offers {offered}, "
                        f"not {wanted}")
    return gaps


def check_values(args, commands, completion):
    gaps = []
    with tempfile.TemporaryDirectory() as folder:
        for name in ("app-2.0.bin", "app.bin.old", "notes.txt"):
            (pathlib.Path(folder) / name).write_bytes(b"")
        (pathlib.Path(folder) / "images").mkdir()
        for word in commands:
            for option in value_options(args.ktu_fleet, word):
                offered = completed(completion, [word, "--" + option, ""], folder)
                wanted = (["app-2.0.bin", "app.bin.old", "images", "notes.txt"]
                          if option in ("log", "mac-file") else [])
                if option == "progress":
                    wanted = ["auto", "bar", "json", "lines", "none"]
                if option == "sort":
                    wanted = ["address", "heard", "mac", "version"]
                if offered != wanted:
                    gaps.append(f"after {word} --{option}: offers {offered}, not {wanted}")
        offered = completed(completion, ["load", ""], folder)
        wanted = ["app-2.0.bin", "app.bin.old", "images"]
        if offered != wanted:
            gaps.append(f"for load's IMAGE: offers {offered}, not {wanted}")
    return gaps


if __name__ == "__main__":
    sys.exit(main())
