#!/usr/bin/env python3
"""Checks that the manual pages keep up with the programs.

    man_coverage.py --ktu PATH --q41sim PATH --ktu-fleet PATH SOURCE_DIR

ktu(1) must describe every command of the command table, show every
message text that the tool writes, and have an entry for each option of
`ktu --help` with its short and long name; q41sim(1) every option that
`q41sim --help` lists; ktu-fleet(1) every command that `ktu-fleet --help`
lists and every option of each command's --help, and each command's entry
exactly the options of its --help. Each gap is printed; the exit status is
1 if any.
"""

import argparse
import pathlib
import re
import subprocess
import sys

# String literals in the tool's sources that are not messages of their own.
NOT_MESSAGES = {".bin", "rb", "0123456789abcdef", "... (at most ", " characters)\n"}


def rendered(page):
    """The page as plain text, one blank between words, no line breaks."""
    text = subprocess.run(["mandoc", "-Tascii", "-O", "width=1000", str(page)],
                          capture_output=True, text=True, check=True).stdout
    text = re.sub(".\b", "", text)  # overstrike for bold and underline
    return " ".join(text.split())


def literals(path):
    code = path.read_text()
    code = re.sub(r"^\s*#include.*$", "", code, flags=re.M)
    for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', code):
        yield literal.encode().decode("unicode_escape")


def tool_messages(source):
    files = sorted((source / "src" / "receiver").glob("*.cc")) + [
        source / "src" / "link" / "exchange.cc", source / "src" / "shell" / "shell.cc"]
    for path in files:
        for text in literals(path):
            if text in NOT_MESSAGES or "\t" in text or " Commands" in text:
                continue  # the help text is the tool's own, not the page's
            words = " ".join(text.split())
            if len(words) >= 3:
                yield path.name, words


def tool_commands(source):
    shell = (source / "src" / "shell" / "shell.cc").read_text()
    return re.findall(r'\{"([a-z]+)", ', shell)


def ktu_options(ktu):
    """The (short, long) names of each option that `ktu --help` lists."""
    usage = subprocess.run([ktu, "--help"], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s+-([A-Za-z]), --([a-z][a-z-]*)", usage, flags=re.M)


def sim_options(q41sim):
    usage = subprocess.run([q41sim, "--help"], capture_output=True, text=True,
                           check=True).stdout
    return sorted(set(re.findall(r"^\s+--([a-z][a-z-]*)", usage, flags=re.M)))


def fleet_help(program, *command):
    return subprocess.run([program, *command, "--help"], capture_output=True, text=True,
                          check=True).stdout


def fleet_commands(program):
    """The command words under "Commands:" in ktu-fleet --help."""
    listed = fleet_help(program).split("\nCommands:\n", 1)
    if len(listed) < 2:
        return []
    return re.findall(r"^  ([a-z]+) ", listed[1], flags=re.M)


def fleet_options(program, command):
    return sorted(set(re.findall(r"^\s+(?:-h,)?--([a-z][a-z-]*)", fleet_help(program, command),
                                 flags=re.M)))


def page_options(text):
    return {option for option in re.findall(r"Fl \\-([a-z][a-z-]*)", text)}


def fleet_entries(page):
    """Each command's options as its `.It Cm` line in ktu-fleet(1) names
    them, with "common options" read as the page's SYNOPSIS defines them."""
    common = re.search(r"^\.Ar common options\nare\n(.*?)^\.Sh ", page, flags=re.M | re.S)
    common = page_options(common.group(1)) if common else set()
    entries = {}
    for word, rest in re.findall(r"^\.It Cm ([a-z]+)\b(.*)$", page, flags=re.M):
        entries[word] = page_options(rest) | (common if "common options" in rest else set())
    return common, entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ktu", required=True)
    parser.add_argument("--q41sim", required=True)
    parser.add_argument("--ktu-fleet", required=True)
    parser.add_argument("source", type=pathlib.Path)
    args = parser.parse_args()
    man = args.source / "man"
    ktu_page = (man / "ktu.1").read_text()
    ktu_text = rendered(man / "ktu.1")
    sim_page = (man / "q41sim.1").read_text()

    gaps = []
    commands = tool_commands(args.source)
    if len(commands) < 10:
        gaps.append(f"found only {commands} in the command table")
    gaps += [f"ktu(1): no entry for the command {word}" for word in commands
             if not re.search(rf"^\.It Cm {word}\b", ktu_page, flags=re.M)]
    gaps += [f"ktu(1): no message '{text}' (from {name})"
             for name, text in tool_messages(args.source) if text not in ktu_text]
    options = ktu_options(args.ktu)
    if not options:
        gaps.append("ktu --help lists no options")
    gaps += [f"ktu(1): no entry for -{short}, --{long}" for short, long in options
             if not re.search(rf"^\.It Fl {short} , Fl \\-{re.escape(long)}$", ktu_page,
                              flags=re.M)]
    options = sim_options(args.q41sim)
    if not options:
        gaps.append("q41sim --help lists no options")
    gaps += [f"q41sim(1): no entry for --{option}" for option in options
             if not re.search(rf"^\.It Fl \\-{re.escape(option)}\b", sim_page, flags=re.M)]
    fleet_page = (man / "ktu-fleet.1").read_text()
    fleet = fleet_commands(args.ktu_fleet)
    if len(fleet) < 8:
        gaps.append(f"ktu-fleet --help lists only the commands {fleet}")
    gaps += [f"ktu-fleet(1): no entry for the command {word}" for word in fleet
             if not re.search(rf"^\.It Cm {word}\b", fleet_page, flags=re.M)]
    documented = set(re.findall(r"^\.It Fl .*", fleet_page, flags=re.M))
    documented = {option for line in documented
                  for option in re.findall(r"Fl \\-([a-z][a-z-]*)", line)}
    for word in fleet:
        gaps += [f"ktu-fleet(1): no entry for {word}'s option --{option}"
                 for option in fleet_options(args.ktu_fleet, word) if option not in documented]
    common, entries = fleet_entries(fleet_page)
    if not common:
        gaps.append("ktu-fleet(1): the SYNOPSIS does not say which the common options are")
    for word in fleet:
        # --help is every command's; the page names it once, under OPTIONS.
        helped = set(fleet_options(args.ktu_fleet, word)) - {"help"}
        named = entries.get(word, set())
        gaps += [f"ktu-fleet(1): the entry of {word} lacks --{option}"
                 for option in sorted(helped - named)]
        gaps += [f"ktu-fleet(1): the entry of {word} names --{option}, which its --help lacks"
                 for option in sorted(named - helped)]
    for gap in gaps:
        print(gap)
    return 1 if gaps else 0


if __name__ == "__main__":
    sys.exit(main())
