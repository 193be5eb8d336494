#!/usr/bin/env bash
# Makes the Windows package from the windows-cross build and checks it: the
# zip holds ktu.exe, ktu-fleet.exe, the README and the licence; its .sha256
# file checks; and each program imports only Windows' own DLLs, no C++ or
# GCC run time, so that it runs on a field PC as the one file it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows-cross

die() {
  echo "windows-package: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(ktu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$build/package/ktu-$version-windows-x64.zip
rm -f "$package" "$package.sha256"
(cd "$build" && cpack -G ZIP >/dev/null)
[[ -f "$package" ]] || die "cpack made no $package"
[[ -f "$package.sha256" ]] || die "cpack made no $package.sha256"
(cd "$(dirname "$package")" && sha256sum --quiet -c "$(basename "$package").sha256") ||
  die "the SHA-256 sum of $package does not check"

# What ships is the zip's programs (CPack strips them), so those are the ones looked at.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
python3 - "$package" "$unpacked" <<'PYTHON' || die "$package holds the wrong files"
import sys, zipfile
package, unpacked = sys.argv[1:]
with zipfile.ZipFile(package) as archive:
    names = sorted(archive.namelist())
    if names != ["LICENSE", "README.md", "ktu-fleet.exe", "ktu.exe"]:
        sys.exit(f"files: {names}")
    archive.extract("ktu.exe", unpacked)
    archive.extract("ktu-fleet.exe", unpacked)
PYTHON

# Windows' own libraries; anything else would have to travel with the tool.
system_dlls='^(kernel32|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|user32|ntdll|iphlpapi|bcrypt|shell32)\.dll$'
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
