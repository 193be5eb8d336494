#!/usr/bin/env bash
# Checks that what ships carries the protections that cmake/build-flags.cmake
# asks for:
# - hardening-check on the carried ktu and ktu-fleet and, inside the Debian
#   packages made here, on ktu, ktu-fleet and q41sim;
# - each of our own sources compiled with the flags, Linux and Windows;
# - ktu.exe and ktu-fleet.exe calling the stack protector and keeping
#   DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT.
# Two of hardening-check's checks cannot pass on this system for reasons
# outside our code; each is made another way, below. Uses the ci and
# windows-cross builds, and builds what they lack.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "hardening.sh: $*" >&2
  exit 1
}

cmake --preset ci >/dev/null
cmake --build --preset ci --target ktu ktu_packaged ktu-fleet ktu-fleet_packaged q41sim \
  compressed_docs
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross --target ktu ktu-fleet
ci=build/ci
windows=build/windows-cross

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$ci/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
debs=("$scratch"/package/*.deb)
[[ -f "${debs[0]}" ]] || die "cpack made no Debian package"
# ktu's and q41sim's, unpacked side by side.
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$scratch/root"
done
packaged=$scratch/root/usr/bin

# Our own objects in the shipped programs.
mapfile -t objects < <(find "$ci"/CMakeFiles/{ktu_core,ktu_line_editor,ktu,ktu_packaged}.dir \
  "$ci"/CMakeFiles/{ktu_fleet_core,ktu-fleet,ktu-fleet_packaged}.dir \
  "$ci"/tools/q41sim/CMakeFiles/{q41sim_core,q41sim}.dir -name '*.o' | sort)
((${#objects[@]})) || die "no object files in $ci"

# Control-flow protection: the linker marks a program for it only when
# every object linked in is marked. Debian 12's C start files (Scrt1.o,
# crti.o, crtn.o) are not, nor are its static libedit, libtinfo, libbsd and
# libmd, so no program linked here can be. hardening-check leaves that
# check out; instead each of our objects must carry the marking.
for object in "${objects[@]}"; do
  readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
    die "$object is not built for control-flow protection"
done
echo "control-flow protection: all ${#objects[@]} objects of ours are marked"

# Fortified functions: the packaged ktu calls none of them with a check at
# run time, so hardening-check can only report "only unprotected functions
# found". Our own unchecked calls are few and each has been looked at (see
# packaging/debian/lintian-overrides; q41sim's read of a TAP frame goes into
# an array whose size the compiler proves, as poll's count; ktu-fleet's
# vsnprintf is libstdc++'s std::to_string(double), which passes it by
# address with a buffer it sizes itself, in CLI11's number validators;
# its log's pread of the last byte goes into one char, a size the compiler
# proves); any other fails here. The carried ktu, ktu-fleet and q41sim must pass
# hardening-check's own test.
looked_at='^(poll|read|pread|fread|vsnprintf)$'
guarded=$(grep -v '^#' /usr/share/lintian/data/binaries/hardened-functions | sort -u)
called=$(nm -u "${objects[@]}" 2>/dev/null | awk 'NF == 2 { print $2 }' | sort -u)
while read -r function; do
  [[ -z "$function" || "$function" =~ $looked_at ]] ||
    die "our code calls $function without the fortified check; see packaging/debian/lintian-overrides"
done < <(comm -12 <(echo "$guarded") <(echo "$called"))
echo "fortified functions: our unchecked calls are only the known ones ($looked_at)"

# Stack-clash protection shows in hardening-check only where a frame of
# unknown size is probed in a loop; it reports "unknown" for programs that
# have no such frame, which is not a failure. The compile database below
# shows the flag.
hardening_check() {
  hardening-check --nocfprotection "$@" || die "hardening-check fails on ${*: -1}"
}
hardening_check "$ci/ktu"
hardening_check "$ci/ktu-fleet"
hardening_check "$packaged/q41sim"
hardening_check --nofortify "$packaged/ktu"
hardening_check --nofortify "$packaged/ktu-fleet"

# Every source in the tree, compiled with the flags.
compiled_with() { # DATABASE FLAG-PATTERN...
  python3 - "$PWD" "$@" <<'PYTHON'
import json, os, re, sys
root, database, *patterns = sys.argv[1:]
lacking = []
for entry in json.load(open(database)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.startswith(".."):
        continue  # not ours: GoogleTest's sources
    words = entry["command"].split() if "command" in entry else entry["arguments"]
    missing = [p for p in patterns if not any(re.fullmatch(p, word) for word in words)]
    if missing:
        lacking.append(f"{path}: {' '.join(missing)}")
if lacking:
    sys.exit(f"{database}: compiled without\n" + "\n".join(lacking))
PYTHON
}
compiled_with "$ci/compile_commands.json" '-D_FORTIFY_SOURCE=[23]' -fstack-protector-strong \
  -fstack-clash-protection -fcf-protection -fPIE || die "sources compiled without the flags"
compiled_with "$windows/compile_commands.json" '-D_FORTIFY_SOURCE=2' -fstack-protector-strong ||
  die "Windows sources compiled without the flags"
echo "compile databases: every source of ours built with the flags"

# ktu.exe and ktu-fleet.exe: the image flags, and calls of the stack
# protector's check.
for program in ktu.exe ktu-fleet.exe; do
  exe=$windows/$program
  characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/^DllCharacteristics/,/^SizeOf/p')
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || die "$program lacks $flag in its DllCharacteristics"
  done
  checks=$(x86_64-w64-mingw32-objdump -d "$exe" | grep -c 'call .*<__stack_chk_fail>' || true)
  ((checks > 0)) || die "$program never calls __stack_chk_fail: no stack protector"
  echo "$program: DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT, $checks stack protector checks"
done
echo "hardening.sh: passed"
