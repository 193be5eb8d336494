#!/usr/bin/env python3
"""Checks that ktu-fleet's completions keep up with the program.

    completion_check.py --ktu-fleet PATH [--zsh PATH] [--powershell PATH] COMPLETION

COMPLETION is the bash completion, which runs here.
The completion must offer every command that `ktu-fleet --help` lists and,
after each command, exactly the options of that command's --help; after an
option that its --help shows with a value (--listen SECONDS), no option
word, and after --log FILE and --mac-file FILE the file names; for load's
IMAGE, the names that hold ".bin" and the folders; after --mac, the MACs of
ktu-fleet's cache file, also after a comma, and none when it is turned off;
and, from a cache file written to do harm, only its lines that are whole
MACs, with nothing of its text run, globbed or split.

The zsh and PowerShell completions must hold the same commands, and each
command the options of its --help, in their tables; the PowerShell one,
which cannot run here, must take from those cache files the same MACs, its
MAC pattern applied to their lines as .NET reads and matches them. Each gap
is printed; the exit status is
1 if any.
"""

import argparse
import os
import pathlib
import re
import signal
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
    parser.add_argument("--zsh", help="the zsh completion function")
    parser.add_argument("--powershell", help="the PowerShell completer script")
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
    gaps += check_hostile_caches(completion)
    for name, path, parse in (("zsh", args.zsh, zsh_tables),
                              ("PowerShell", args.powershell, powershell_tables)):
        if path:
            gaps += check_tables(args.ktu_fleet, commands, name, *parse(pathlib.Path(path)))
    if args.powershell:
        gaps += check_powershell_macs(pathlib.Path(args.powershell))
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


FIRST, SECOND = b"00-0a-b5-00-00-01", b"00-0A-B5-00-01-02"

# Cache files that a completion which word-splits, globs or expands them
# turns against its user: what the file holds, and the MACs it offers for
# `status --mac ""`, and where .NET's reading of lines, which ends a line at
# a lone carriage return too, takes others, the MACs that PowerShell
# offers. Each command substitution would make the file "ran".
HOSTILE_CACHES = [
    ("command substitution", b"$(touch ran)\n" + FIRST + b"\n", [FIRST]),
    ("backquotes", b"`touch ran`\n" + FIRST + b"\n", [FIRST]),
    ("substitution in a MAC", b"00-0a-b5-$(touch ran)-00-01\n" + FIRST + b"\n", [FIRST]),
    ("arithmetic", b"$((0))-0a-b5-00-00-01\n$(($(touch ran)))\n", []),
    ("parameter expansion", b"${HOME}\n$HOME\n" + FIRST + b"\n", [FIRST]),
    ("globs", b"*\n?\n[a-z]*\n00-0a-b5-00-00-0?\n", []),
    ("spaces and tabs", FIRST + b" " + SECOND + b"\n " + FIRST + b"\n" + SECOND + b"\t\n", []),
    ("a MAC and more", FIRST + b";touch ran\n" + FIRST + b"0\n-" + SECOND + b"\n", []),
    ("other separators", b"00:0a:b5:00:00:01\n000ab5000001\n00-0a-b5-00-00-0g\n", []),
    ("NUL bytes", b"00-0a-b5-00-00\x00-01\n\x00" + FIRST + b"\n" + SECOND + b"\n", [SECOND]),
    ("carriage returns", FIRST + b"\r\n" + SECOND + b"\n" + FIRST + b"\r" + FIRST + b"\n",
     [SECOND], [FIRST, SECOND, FIRST, FIRST]),
    ("no last line end", FIRST + b"\n" + SECOND, [FIRST, SECOND]),
    ("a very long line", b"0" * 1_000_000 + b"\n" + FIRST + b"\n" + b"$(touch ran)" * 10_000,
     [FIRST]),
    ("thousands of lines",
     b"".join(b"00-0a-b5-00-%02x-%02x\n" % (k // 256, k % 256) for k in range(5000))
     + b"$(touch ran)\n" * 5000, [b"00-0a-b5-00-%02x-%02x" % (k // 256, k % 256)
                                   for k in range(5000)]),
    ("not text", bytes(range(256)) * 16, []),
]


# Cache files that are no regular file, which reading would hang on or
# never end: each made at the cache's path.
SPECIAL_CACHES = [
    ("a FIFO", lambda path: os.mkfifo(path)),
    ("a link to /dev/zero", lambda path: path.symlink_to("/dev/zero")),
]


ANSWER_SECONDS = 20


def run_alone(argv, folder, variables):
    """The finished process of `argv`, or None when it has not ended within
    ANSWER_SECONDS: then it is ended with all that it started."""
    with subprocess.Popen(argv, cwd=folder, env=variables, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True) as process:
        try:
            stdout, stderr = process.communicate(timeout=ANSWER_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None
    return subprocess.CompletedProcess(argv, process.returncode, stdout, stderr)


def check_hostile_caches(completion):
    gaps = []
    cases = [(name, lambda path, text=text: path.write_bytes(text), wanted)
             for name, text, wanted, *_ in HOSTILE_CACHES]
    cases += [(name, make, []) for name, make in SPECIAL_CACHES]
    for name, make, wanted in cases:
        with tempfile.TemporaryDirectory() as folder:
            base = pathlib.Path(folder)
            (base / "cache" / "ktu").mkdir(parents=True)
            make(base / "cache" / "ktu" / "heard-macs")
            work = base / "work"
            work.mkdir()
            # Names that a glob in the file would be turned into.
            for made in ("a", "b", "00-0a-b5-00-00-0x"):
                (work / made).write_bytes(b"")
            script = f"""
source "$1"
COMP_WORDS=(ktu-fleet status --mac "")
COMP_CWORD=3
_ktu_fleet
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
            variables = {name: value for name, value in os.environ.items()
                         if name != "KTU_FLEET_MAC_CACHE"}
            variables.update(XDG_CACHE_HOME=str(base / "cache"), HOME=str(base / "home"))
            shown = run_alone(["bash", "-c", script, "bash", completion], work, variables)
            if shown is None:
                gaps.append(f"from a cache of {name}: no answer within {ANSWER_SECONDS} s")
                continue
            offered = sorted(line for line in shown.stdout.split(b"\n") if line)
            if sorted(wanted) != offered:
                gaps.append(f"from a cache of {name}: offers {offered[:6]} (of "
                            f"{len(offered)}), not {sorted(wanted)[:6]} (of {len(wanted)})")
            if shown.stderr:
                gaps.append(f"from a cache of {name}: writes {shown.stderr[:200]!r}")
            ran = sorted(path.name for path in base.rglob("*")
                         if path.name not in ("cache", "ktu", "heard-macs", "work", "a", "b",
                                              "00-0a-b5-00-00-0x"))
            if ran:
                gaps.append(f"from a cache of {name}: made {ran}")
    return gaps


def table_words(text, name, table_pattern, row_pattern):
    """The rows of the table `name` in a completion's text: word -> words,
    with the variable `common` put in."""
    common = re.search(r"""\$?common\s*=\s*'([^']*)'""", text)
    table = re.search(table_pattern, text, flags=re.S)
    if not common or not table:
        raise SystemExit(f"no table of options or no common options in the {name} completion")
    rows = {}
    for word, words in re.findall(row_pattern, table.group(1), flags=re.M):
        rows[word] = sorted(words.replace("$common", common.group(1)).split())
    return rows


def zsh_tables(path):
    text = path.read_text()
    commands = re.search(r"local -a commands=\(([^)]*)\)", text)
    options = table_words(text, "zsh", r"local -A options=\((.*?)\n\s*\)",
                          r"""^\s+([a-z]+)\s+["']([^"']*)["']\s*$""")
    return commands.group(1).split() if commands else [], options


def powershell_tables(path):
    text = path.read_text()
    commands = re.search(r"\$commands = '([^']*)' -split", text)
    options = table_words(text, "PowerShell", r"\$options = @\{(.*?)\n\s*\}",
                          r"""^\s+'([a-z]*)'\s+=\s+["']([^"']*)["']\s*$""")
    options.pop("", None)
    return commands.group(1).split() if commands else [], options


def check_tables(program, commands, name, offered_commands, options):
    gaps = []
    if sorted(offered_commands) != sorted(commands):
        gaps.append(f"the {name} completion offers the commands {offered_commands}, "
                    f"--help lists {commands}")
    for word in commands:
        wanted = sorted("--" + option for option in fleet_options(program, word))
        if options.get(word) != wanted:
            gaps.append(f"the {name} completion offers after {word} {options.get(word)}, "
                        f"--help lists {wanted}")
    return gaps


def dotnet_lines(data):
    """The lines of a file as .NET's File.ReadLines gives them: UTF-8, a
    line ended by CR LF, LF or a lone CR."""
    text = data.decode("utf-8", errors="replace").removeprefix("\ufeff")
    lines = re.split(r"\r\n|\r|\n", text)
    return lines[:-1] if lines and lines[-1] == "" else lines


def check_powershell_macs(path):
    shape = re.search(r"\$macShape = '([^']*)'", path.read_text())
    if not shape:
        return ["the PowerShell completion has no $macShape"]
    # .NET's \z is Python's \Z; the rest of the pattern reads alike.
    pattern = re.compile(shape.group(1).replace(r"\z", r"\Z"))
    gaps = []
    for name, text, wanted, *windows in HOSTILE_CACHES:
        offered = [line for line in dotnet_lines(text) if pattern.search(line)]
        wanted = [mac.decode() for mac in (windows[0] if windows else wanted)]
        if offered != wanted:
            gaps.append(f"the PowerShell completion takes from a cache of {name} "
                        f"{offered[:6]} (of {len(offered)}), not {wanted[:6]} (of {len(wanted)})")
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
