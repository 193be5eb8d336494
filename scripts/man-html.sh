#!/usr/bin/env bash
# Makes the HTML page of a manual page as it reads on Windows:
# man-html.sh SOURCE OUTPUT. In the source, the lines between
#   .\" linux{   and   .\" }
# hold what is so on Linux only, and are left out; those between
#   .\" windows{   and   .\" }
# are comments that hold Windows' own words, and are taken in without the
# comment's mark. The page so made must pass mandoc's lint as the source
# does.
set -euo pipefail
source=$1
output=$2
# Under the source's own name, which mandoc checks against the page's title.
folder=$(mktemp -d)
trap 'rm -rf "$folder" "$output.tmp"' EXIT
windows=$folder/$(basename "$source")
awk -v source="$source" '
  /^\.\\" linux\{$/ { if (block != "") { bad = NR; exit } block = "linux"; next }
  /^\.\\" windows\{$/ { if (block != "") { bad = NR; exit } block = "windows"; next }
  /^\.\\" \}$/ { if (block == "") { bad = NR; exit } block = ""; next }
  block == "linux" { next }
  block == "windows" { if (!sub(/^\.\\" /, "")) { bad = NR; exit } }
  { print }
  END {
    if (bad || block != "") {
      printf "man-html.sh: %s:%d: an unmatched or malformed platform block\n", source, bad ? bad : NR > "/dev/stderr"
      exit 1
    }
  }' "$source" >"$windows"
lint=$(mandoc -Tlint -W warning "$windows" 2>&1 || true)
if [[ -n "$lint" ]]; then
  echo "man-html.sh: the Windows form of $source fails mandoc's lint:" >&2
  echo "$lint" >&2
  exit 1
fi
mandoc -T html "$windows" >"$output.tmp"
mv "$output.tmp" "$output"
