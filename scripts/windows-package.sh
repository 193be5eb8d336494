#!/usr/bin/env bash
# Makes the Windows packages from the windows-cross build and checks them:
# the zip holds ktu.exe, ktu-fleet.exe, the README, the licence, the user's
# guide and the manual pages as HTML (these with Windows' paths), the
# Wireshark dissector, and
# ktu-fleet's PowerShell completion where the tree has it; its .sha256 file checks; each
# program imports only Windows' own DLLs, no C++ or GCC run time, so that it
# runs on a field PC as the one file it is. Then the installer, made by
# makensis of the zip's files (packaging/windows/ktu.nsi), with a .sha256
# file of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows-cross

die() {
  echo "windows-package: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(ktu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$build/package/ktu-$version-windows-x64.zip
installer=$build/package/ktu-$version-windows-x64-setup.exe
rm -f "$package" "$package.sha256" "$installer" "$installer.sha256"
(cd "$build" && cpack -G ZIP >/dev/null)
[[ -f "$package" ]] || die "cpack made no $package"
[[ -f "$package.sha256" ]] || die "cpack made no $package.sha256"
(cd "$(dirname "$package")" && sha256sum --quiet -c "$(basename "$package").sha256") ||
  die "the SHA-256 sum of $package does not check"

# What ships is the zip's programs (CPack strips them), so those are the ones looked at.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
python3 - "$package" "$unpacked" <<'PYTHON' || die "$package holds the wrong files"
import calendar, os, re, sys, zipfile
package, unpacked = sys.argv[1:]
with zipfile.ZipFile(package) as archive:
    names = sorted(name for name in archive.namelist() if not name.endswith("/"))
    wanted = ["LICENSE", "README.md", "doc/guide.html", "doc/ktu-fleet.html", "doc/ktu.html",
              "ktu-fleet.exe", "ktu.exe", "wireshark/README.txt", "wireshark/q41.lua"]
    if os.path.exists("packaging/powershell/ktu-fleet.ps1"):
        wanted = sorted(wanted + ["ktu-fleet.ps1"])
    if names != wanted:
        sys.exit(f"files: {names}, not {wanted}")
    # The manual pages as they read on Windows: its paths, not Linux's.
    pages = archive.read("doc/ktu.html").decode() + archive.read("doc/ktu-fleet.html").decode()
    for linux in ("XDG_CACHE_HOME", "/dev/null", "~/.cache"):
        if linux in pages:
            sys.exit(f"the manual pages' HTML shows {linux}")
    if "%LOCALAPPDATA%\\ktu\\heard-macs" not in pages:
        sys.exit("the manual pages' HTML does not show %LOCALAPPDATA%\\ktu\\heard-macs")
    # The guide's links within itself each find their heading.
    guide = archive.read("doc/guide.html").decode()
    ids = set(re.findall(r' id="([^"]+)"', guide))
    for target in re.findall(r'href="#([^"]+)"', guide):
        if target not in ids:
            sys.exit(f"the guide links to #{target}, which no heading is")
    # With the zip's times (the commit's), which the installer keeps.
    for entry in archive.infolist():
        path = archive.extract(entry, unpacked)
        os.utime(path, (calendar.timegm(entry.date_time + (0, 0, -1)),) * 2)
PYTHON

# Windows' own libraries; anything else would have to travel with the tool.
system_dlls='^(kernel32|ws2_32|mswsock|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|user32|ntdll|iphlpapi|bcrypt|shell32|ole32|oleaut32)\.dll$'
summary=()
for program in ktu.exe ktu-fleet.exe; do
  shipped=$unpacked/$program
  imports=$(x86_64-w64-mingw32-objdump -p "$shipped" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [[ -n "$imports" ]] || die "objdump shows no imports of $program"
  while read -r dll; do
    [[ "${dll,,}" =~ $system_dlls ]] || die "$program imports $dll, which is no Windows system DLL"
  done <<<"$imports"
  summary+=("$program $(stat -c %s "$shipped") bytes, imports ${imports//$'\n'/ };")
done

echo "$package: $(stat -c %s "$package") bytes, ${summary[*]}"

# Version resources want four numbers.
version4=$version
while [[ "$version4" =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do version4+=.0; done
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" \
  -DFILES="$(realpath "$unpacked")" -DOUTFILE="$(realpath -m "$installer")" \
  packaging/windows/ktu.nsi || die "makensis failed"
[[ -f "$installer" ]] || die "makensis made no $installer"
(cd "$(dirname "$installer")" && sha256sum "$(basename "$installer")" >"$(basename "$installer").sha256")
echo "$installer: $(stat -c %s "$installer") bytes"
