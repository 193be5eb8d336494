#!/usr/bin/env bash
# Installs what building and testing KTU needs on a Debian machine, as root.
# Installs only what is missing.
#
#   install-deps.sh --list   prints the packages, one a line, and installs nothing
#
# scripts/command-check.py reads that list: every program that the scripts and
# tests call must come from one of these packages, their dependencies, or the
# packages every Debian system has.
set -euo pipefail
packages=(git cmake ninja-build g++ pkg-config libgtest-dev iproute2 util-linux python3 time
          clang-14 libclang-rt-14-dev clang-tidy cppcheck clang-format shellcheck valgrind
          g++-mingw-w64-x86-64-posix
          dpkg-dev lintian devscripts diffoscope-minimal mandoc man-db tcpdump tshark
          libedit-dev libncurses-dev libbsd-dev tmux liblwip-dev
          libcli11-dev nlohmann-json3-dev nettle-dev ansible-core
          binutils-mingw-w64-x86-64 wine64 wine nsis cmark-gfm zsh
          libboost-dev chromium chromium-driver python3-selenium vde-switch vde-wirefilter)
if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Capturing is left to root: tshark only ever reads capture files here.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
