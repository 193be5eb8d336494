#!/usr/bin/env python3
"""Checks that every program the scripts and tests call is installed by
scripts/install-deps.sh on a fresh Debian machine.

    command-check.py [--without PACKAGE]...

A program passes when the package that holds it is one that install-deps.sh
installs (less each PACKAGE named, to show what the check would say without
it), a dependency of one of those, or a
package of priority "required" (or an essential one), which every Debian
system has from the start. A program called but not found at all fails too.

The programs are found in the shell scripts under scripts/, tests/ and .ci/
(words in command position), in the Python files there (the first word of
an argument list, and names asked of shutil.which) and in the CMake files
(find_program, and pkg-config behind find_package(PkgConfig)). Run it after
install-deps.sh: the packages are read from what is installed.

Packages of priority "important" are not counted as there: a minimal Debian
(debootstrap's minbase, many a container image) comes without them.
"""

import argparse
import ast
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Words that the tests use as names and that some package also has as a program.
NOT_PROGRAMS = {"pc"}  # a host of the test LAN
WORD = re.compile(r"^[A-Za-z][A-Za-z0-9_.+-]*$")

# Words after which the next word is a command again.
COMMAND_STARTS = {"|", "||", "&&", ";", "&", "(", "!", "then", "do", "else", "elif", "if",
                  "while", "until", "exec", "command", "time", "nohup", "{", "`"}


def shell_names():
    """Bash's builtins and keywords: never a program of a package."""
    listed = subprocess.run(["bash", "-c", "compgen -b; compgen -k"], capture_output=True,
                            text=True, check=True).stdout
    return set(listed.split())


def logical_lines(text):
    """The lines of a shell script, continuations joined, here-documents left out."""
    lines, pending, heredoc_end, in_array = [], "", None, False
    for line in text.splitlines():
        if heredoc_end is not None:
            if line.strip() == heredoc_end:
                heredoc_end = None
            continue
        # The words of an array written over several lines are data.
        if in_array:
            in_array = ")" not in line
            continue
        if re.search(r"\w=\([^)]*$", line):
            in_array = True
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        line = pending + line
        pending = ""
        match = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if match:
            heredoc_end = match.group(1)
        lines.append(line)
    return lines


def substitutions(token):
    """The texts of the command substitutions $(...) inside one word."""
    found, start = [], token.find("$(")
    while start != -1:
        depth, end = 0, start + 1
        for end in range(start + 1, len(token)):
            depth += {"(": 1, ")": -1}.get(token[end], 0)
            if depth == 0:
                break
        found.append(token[start + 2:end])
        start = token.find("$(", end)
    return found


def shell_commands(text):
    """(word, line number) of each word that stands where bash runs a program."""
    found = []
    for number, line in enumerate(logical_lines(text), 1):
        pieces = [line]
        while pieces:
            piece = pieces.pop()
            lexer = shlex.shlex(piece, posix=True, punctuation_chars=True)
            lexer.whitespace_split = True
            lexer.commenters = "#"
            try:
                tokens = list(lexer)
            except ValueError:  # a quote that a later line closes
                continue
            at_start, skip_to = True, None
            for index, token in enumerate(tokens):
                # Tests and arithmetic hold patterns and names, not commands.
                if skip_to:
                    skip_to = None if token == skip_to else skip_to
                    continue
                if token in ("[[", "((", "$((") or token.endswith("(("):
                    skip_to = "]]" if token == "[[" else "))"
                    continue
                if token.endswith("=") and tokens[index + 1:index + 2] == ["("]:
                    skip_to = ")"  # an array's words are data
                    continue
                pieces.extend(substitutions(token))
                if token in COMMAND_STARTS or token.endswith("$"):
                    at_start = True
                    continue
                if at_start and "=" in token and WORD.match(token.split("=", 1)[0]):
                    continue  # an assignment before the command
                if at_start and WORD.match(token):
                    following = tokens[index + 1] if index + 1 < len(tokens) else ""
                    if following not in (")", "()"):  # a case pattern or a function
                        found.append((token, number))
                at_start = False
    return found


def shell_functions(text):
    return set(re.findall(r"^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)", text, re.M))


def python_commands(text):
    """(word, line number) of each argument list's first word and each which()."""
    found = []
    for node in ast.walk(ast.parse(text)):
        first = None
        if isinstance(node, (ast.List, ast.Tuple)) and node.elts:
            first = node.elts[0]
            if not (isinstance(first, ast.Constant) and isinstance(first.value, str)):
                continue
            # A tuple of choices or names is no command; a list of words whose
            # first one is installed as a program, or one passed to a process, is.
            found.append((first.value, node.lineno, "maybe"))
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "which":
            if node.args and isinstance(node.args[0], ast.Constant):
                found.append((node.args[0].value, node.lineno, "sure"))
    return [(word, line, how) for word, line, how in found
            if isinstance(word, str) and WORD.match(word) and word not in NOT_PROGRAMS]


def cmake_commands(text):
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        if re.search(r"find_package\(\s*PkgConfig\b", line):
            found.append(("pkg-config", number))
        match = re.search(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)", line)
        if match:
            found.append((match.group(1), number))
    return found


def calls():
    """{program: [where it is called]} and the names that may be programs."""
    sure, maybe = {}, {}
    builtins = shell_names()
    shell_files = sorted(p for folder in ("scripts", "tests", ".ci") for p in (ROOT / folder).rglob("*")
                         if p.is_file() and (p.suffix == ".sh" or p.name == "run"))
    functions = set()
    for path in shell_files:
        functions |= shell_functions(path.read_text())
    for path in shell_files:
        for word, line in shell_commands(path.read_text()):
            if word not in builtins and word not in functions:
                sure.setdefault(word, []).append(f"{path.relative_to(ROOT)}:{line}")
    for folder in ("scripts", "tests"):
        for path in sorted((ROOT / folder).rglob("*.py")):
            for word, line, how in python_commands(path.read_text()):
                target = sure if how == "sure" else maybe
                target.setdefault(word, []).append(f"{path.relative_to(ROOT)}:{line}")
    cmake_files = [ROOT / "CMakeLists.txt", *sorted((ROOT / "cmake").glob("*.cmake"))]
    cmake_files += sorted(p for folder in ("tests", "tools", "bench", "fuzz")
                          for p in (ROOT / folder).rglob("CMakeLists.txt"))
    for path in cmake_files:
        for word, line in cmake_commands(path.read_text()):
            sure.setdefault(word, []).append(f"{path.relative_to(ROOT)}:{line}")
    return sure, maybe


def owners(paths):
    """{path: package} for the paths that an installed package holds."""
    result = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
    owned = {}
    for line in result.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if "diversion" not in packages:
            owned[path.strip()] = packages.split(",")[0].strip().split(":")[0]
    return owned


def candidate_paths(program):
    """Each path by which the found program may be listed in a package."""
    # Where Debian's packages put programs: what else is on PATH here (a
    # Python of its own, say) a fresh machine has not.
    found = shutil.which(program, path=SYSTEM_PATH)
    if not found:
        return []
    paths, current = [], found
    for _ in range(8):
        paths.append(current)
        if not os.path.islink(current):
            break
        current = os.path.join(os.path.dirname(current), os.readlink(current))
        current = os.path.normpath(current)
    paths.append(os.path.realpath(found))
    # With /bin merged into /usr/bin, a package may list either.
    for path in list(paths):
        for old, new in (("/usr/bin/", "/bin/"), ("/bin/", "/usr/bin/"),
                         ("/usr/sbin/", "/sbin/"), ("/sbin/", "/usr/sbin/")):
            if path.startswith(old):
                paths.append(new + path[len(old):])
    return list(dict.fromkeys(paths))


def dependency_names(field):
    """Every package name in a Depends field, each alternative included."""
    names = []
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.append(name)
    return names


def allowed_packages(listed):
    """The listed packages, what they depend on, and the base system."""
    fields = "${Package}\t${Status}\t${Priority}\t${Essential}\t${Provides}\t${Depends}\t${Pre-Depends}\n"
    table = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True,
                           check=True).stdout
    installed, providers, base = {}, {}, set()
    for row in table.splitlines():
        name, status, priority, essential, provides, depends, pre_depends = row.split("\t")
        if not status.endswith(" installed"):
            continue
        installed[name] = dependency_names(depends) + dependency_names(pre_depends)
        for provided in dependency_names(provides):
            providers.setdefault(provided, set()).add(name)
        if priority == "required" or essential == "yes":
            base.add(name)
    reached, queue = set(), [name for name in listed]
    while queue:
        name = queue.pop()
        for real in {name} | providers.get(name, set()):
            if real in installed and real not in reached:
                reached.add(real)
                queue.extend(installed[real])
    return reached | base, [name for name in listed if name not in installed]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--without", action="append", default=[], metavar="PACKAGE",
                        help="check as if install-deps.sh did not list PACKAGE")
    args = parser.parse_args()
    listed = subprocess.run(["bash", str(ROOT / "scripts/install-deps.sh"), "--list"],
                            capture_output=True, text=True, check=True).stdout.split()
    listed = [name for name in listed if name not in args.without]
    allowed, not_installed = allowed_packages(listed)
    sure, maybe = calls()

    paths = {program: candidate_paths(program) for program in set(sure) | set(maybe)}
    owned = owners(sorted({path for found in paths.values() for path in found}))
    faults, checked = [], 0
    for program in sorted(set(sure) | set(maybe)):
        where = (sure.get(program, []) + maybe.get(program, []))[0]
        if not paths[program]:
            if program in sure:
                faults.append(f"{program} (called in {where}) is not installed")
            continue
        package = next((owned[path] for path in paths[program] if path in owned), None)
        if package is None:
            faults.append(f"{program} (called in {where}) is in no Debian package: "
                          f"{paths[program][0]}")
        elif package not in allowed:
            faults.append(f"{program} (called in {where}) comes from the package {package}, "
                          "which install-deps.sh does not install, nor anything it installs "
                          "depends on")
        checked += 1
    for name in not_installed:
        faults.append(f"{name}, which install-deps.sh lists, is not installed")
    for fault in faults:
        print(f"command-check: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"command-check: each of the {checked} programs called comes from a package "
          "that install-deps.sh installs, or from the base system")
    return 0


if __name__ == "__main__":
    sys.exit(main())
