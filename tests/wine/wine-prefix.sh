#!/usr/bin/env bash
# Wine prefixes for the tests of the Windows build.
#
# Wine opens every socket in the network namespace of the prefix's
# wineserver, not in that of the program that asks, and the wineserver
# starts wherever the prefix's first Wine process runs. So a prefix is made
# inside a network namespace that has no interface but lo, and is then used
# in one namespace only: a copy is taken for each namespace that runs Wine.
#
#   wine-prefix.sh make DIR            make a prefix in DIR (which must not exist),
#                                      inside a namespace whose only interface is lo
#   wine-prefix.sh template LINK       make a prefix in a private namespace, in a new
#                                      folder beside LINK, and point the symbolic link
#                                      LINK at it
#   wine-prefix.sh discard LINK        remove that prefix, its folder and LINK
#   wine-prefix.sh copy TEMPLATE DIR   a copy of TEMPLATE for one namespace; no
#                                      wineserver may run for TEMPLATE
#   wine-prefix.sh end DIR             end DIR's wineserver, if one runs, and wait for it
#   wine-prefix.sh run PROGRAM ARG...  run a Windows test program in a private network
#                                      namespace where 255.255.255.255 is routed to lo,
#                                      with a prefix of its own made in there
set -euo pipefail

# No Mono or Gecko installer at the first start, no menu entries or file
# associations written to $HOME, and no Wine diagnostics mixed into the
# programs' output.
export WINEDLLOVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d'
export WINEDEBUG=-all

die() {
  echo "wine-prefix.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '10,21s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# The interfaces of this process's network namespace, from /proc.
interfaces() {
  sed -n '3,$s/^ *\([^:]*\):.*/\1/p' /proc/self/net/dev
}

require_only_loopback() {
  local found
  found=$(interfaces | tr '\n' ' ')
  [[ "$found" == "lo " ]] ||
    die "refusing to start Wine: this network namespace has the interfaces '$found', not lo alone"
}

cmd_make() {
  local dir=${1:-}
  [[ -n "$dir" ]] || usage
  [[ ! -e "$dir" ]] || die "$dir exists already"
  require_only_loopback
  WINEPREFIX=$dir wineboot -i
  # The server stays a few seconds after its last client; only once it has
  # gone may the prefix be copied and used elsewhere.
  WINEPREFIX=$dir wineserver -w
}

cmd_template() {
  local link=${1:-} folder
  [[ -n "$link" ]] || usage
  cmd_discard "$link"
  # Beside the link, in the build tree, where no other run's clean-up of
  # temporary folders can reach it.
  folder=$(mktemp -d "$(realpath -m "$(dirname "$link")")/wine-template-XXXXXX")
  if ! unshare --net -- "$0" make "$folder/prefix" >"$folder/make.log" 2>&1; then
    cat "$folder/make.log" >&2
    rm -rf "$folder"
    die "cannot make a Wine prefix"
  fi
  ln -sfn "$folder/prefix" "$link"
}

cmd_discard() {
  local link=${1:-} prefix
  [[ -n "$link" ]] || usage
  [[ -L "$link" ]] || return 0
  prefix=$(readlink "$link")
  # Only what cmd_template made.
  if [[ "$prefix" =~ /wine-template-[A-Za-z0-9]{6}/prefix$ && -d "$prefix" ]]; then
    cmd_end "$prefix"
    rm -rf "$(dirname "$prefix")"
  fi
  rm -f "$link"
}

cmd_copy() {
  local template=${1:-} dir=${2:-}
  [[ -n "$template" && -n "$dir" ]] || usage
  template=$(realpath "$template")
  dir=$(realpath -m "$dir")
  [[ -f "$template/system.reg" ]] || die "$template is no Wine prefix"
  [[ ! -e "$dir" ]] || die "$dir exists already"
  # Programs and libraries (600 MB) are only ever read, so they are shared
  # as hard links; every other file, the registry among them, gets a copy
  # of its own. Across file systems there are no hard links: all is copied.
  if [[ "$(stat -c %d "$template")" != "$(stat -c %d "$(dirname "$dir")")" ]]; then
    cp -a "$template" "$dir"
    return
  fi
  cp -a --link "$template" "$dir"
  (cd "$template" && find . -type f ! -iname '*.dll' ! -iname '*.exe' -print0) |
    (cd "$template" && xargs -0 -r cp -a --parents --remove-destination -t "$dir")
}

cmd_end() {
  local dir=${1:-}
  [[ -n "$dir" ]] || usage
  # Neither option starts a server: -k signals the one that holds the
  # prefix's lock, -w waits until the lock is free.
  WINEPREFIX=$dir wineserver -k 2>/dev/null || true
  WINEPREFIX=$dir wineserver -w 2>/dev/null || true
}

cmd_run() {
  (($# >= 1)) || usage
  if [[ "${KTU_WINE_INSIDE:-}" != 1 ]]; then
    KTU_WINE_INSIDE=1 exec unshare --net -- "$0" run "$@" ||
      die "cannot make a private network namespace (needs root)"
  fi
  ip link set lo up
  ip route add 255.255.255.255/32 dev lo src 127.0.0.1
  require_only_loopback
  local status=0
  # Global: the trap runs after this function has returned.
  run_prefix=$(mktemp -d "${TMPDIR:-/tmp}/ktu-wine-unit-XXXXXX")
  rmdir "$run_prefix"
  trap 'cmd_end "$run_prefix"; rm -rf "$run_prefix"' EXIT
  local prefix=$run_prefix
  cmd_make "$prefix" >/dev/null 2>&1 || die "cannot make a Wine prefix in $prefix"
  WINEPREFIX=$prefix wine "$@" || status=$?
  return "$status"
}

main() {
  local command=${1:-}
  [[ -n "$command" ]] || usage
  shift
  case "$command" in
    make) cmd_make "$@" ;;
    template) cmd_template "$@" ;;
    discard) cmd_discard "$@" ;;
    copy) cmd_copy "$@" ;;
    end) cmd_end "$@" ;;
    run) cmd_run "$@" ;;
    *) usage ;;
  esac
}

main "$@"
