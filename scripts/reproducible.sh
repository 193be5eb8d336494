#!/usr/bin/env bash
# Builds the shipped files of the current commit twice, from two clones in
# two folders of different depth, one after the other, the second with
# another time zone, locale and umask, and compares them byte for byte:
# the carried ktu and ktu-fleet, the Debian packages ktu and q41sim and the
# programs in them, ktu.exe, ktu-fleet.exe, the Windows zip, the installer
# and their SHA-256 files. Each build is the release configuration
# and the Windows cross build, without tests or benchmarks. A difference
# fails, with diffoscope's account of it.
#
#   KTU_REPRODUCIBLE_KEEP=1   keep the two clones (printed at the end)
#   KTU_REPRODUCIBLE_TREE_WINDOWS=1
#                             the first Windows build is this tree's own
#                             (build/windows-cross, tests and all), brought
#                             up to date, when the tree holds the commit
#                             unchanged: test.sh has made it already
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "reproducible.sh: $*" >&2
  exit 1
}

commit=$(git rev-parse HEAD)
tree_windows=${KTU_REPRODUCIBLE_TREE_WINDOWS:-}
if [[ -n "$(git status --porcelain --untracked-files=no)" ]]; then
  echo "reproducible.sh: the tree has changes that are not committed; this checks $commit alone"
  tree_windows=
fi
scratch=$(mktemp -d)
if [[ -n "${KTU_REPRODUCIBLE_KEEP:-}" ]]; then
  trap 'echo "reproducible.sh: clones kept in $scratch"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi

version=$(sed -n 's/^project(ktu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
shipped=(
  build/release/ktu
  build/release/packaged/ktu
  build/release/ktu-fleet
  build/release/packaged/ktu-fleet
  build/release/tools/q41sim/q41sim
  "build/release/package/ktu_${version}_${arch}.deb"
  "build/release/package/q41sim_${version}_${arch}.deb"
  build/windows-cross/ktu.exe
  build/windows-cross/ktu-fleet.exe
  "build/windows-cross/package/ktu-$version-windows-x64.zip"
  "build/windows-cross/package/ktu-$version-windows-x64.zip.sha256"
  "build/windows-cross/package/ktu-$version-windows-x64-setup.exe"
  "build/windows-cross/package/ktu-$version-windows-x64-setup.exe.sha256"
)

build_windows() {
  cmake --build --preset windows-cross -j2 >/dev/null
  bash scripts/windows-package.sh >/dev/null
}

# The clone shares the repository's objects, so any commit checks out.
build_in() { # FOLDER [release]
  git clone --quiet --shared --no-checkout "$PWD" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
  (
    cd "$1"
    cmake --preset release -DKTU_TESTS=OFF -DKTU_BENCH=OFF >/dev/null
    cmake --build --preset release -j2 >/dev/null
    cpack --preset release >/dev/null
    [[ "${2:-}" == release ]] && exit 0
    cmake --preset windows-cross -DKTU_TESTS=OFF >/dev/null
    build_windows
  ) || die "the build in $1 failed"
}

first=$scratch/a/ktu
second=$scratch/second/folder/ktu
# Where the first build's Windows files are.
first_windows=$first
if [[ -n "$tree_windows" ]]; then
  echo "reproducible.sh: building $commit in $first, its Windows files in $PWD"
  build_in "$first" release
  [[ -f build/windows-cross/CMakeCache.txt ]] || die "no Windows build in $PWD/build/windows-cross"
  build_windows || die "the Windows build in $PWD failed"
  # cpack stamps what it packs with the time of the tree's last commit.
  [[ "$(git rev-parse HEAD)" == "$commit" ]] || die "the tree left $commit while it was built"
  first_windows=$PWD
else
  echo "reproducible.sh: building $commit in $first"
  build_in "$first"
fi
echo "reproducible.sh: building it again in $second"
(
  umask 0027
  export TZ=Pacific/Chatham LC_ALL=C.UTF-8
  build_in "$second"
)

differ=()
for file in "${shipped[@]}"; do
  one=$first/$file
  [[ $file == build/windows-cross/* ]] && one=$first_windows/$file
  [[ -f "$one" && -f "$second/$file" ]] || die "$file was not made"
  if ! cmp -s "$one" "$second/$file"; then
    differ+=("$file")
    diffoscope --text - "$one" "$second/$file" | head -n 200 || true
  fi
done
if ((${#differ[@]})); then
  die "the two builds differ in: ${differ[*]}"
fi
echo "reproducible.sh: both builds give the same ${#shipped[@]} files:"
(cd "$second" && sha256sum "${shipped[@]}")
