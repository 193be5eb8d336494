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
python3 - "$source" "$windows" <<'PYTHON'
import sys
source, windows = sys.argv[1:]
marks = {'.\\" linux{': "linux", '.\\" windows{': "windows", '.\\" }': None}
block, kept = None, []
with open(source, encoding="utf-8") as lines:
    for number, line in enumerate(lines, 1):
        mark = line.rstrip("\n")
        if mark in marks:
            if (marks[mark] is None) == (block is None):
                sys.exit(f"man-html.sh: {source}:{number}: an unmatched platform block")
            block = marks[mark]
        elif block == "windows":
            if not line.startswith('.\\" '):
                sys.exit(f"man-html.sh: {source}:{number}: a Windows line that is no comment")
            kept.append(line[4:])
        elif block is None:
            kept.append(line)
if block is not None:
    sys.exit(f"man-html.sh: {source}: a platform block that is not closed")
with open(windows, "w", encoding="utf-8") as out:
    out.writelines(kept)
PYTHON
lint=$(mandoc -Tlint -W warning "$windows" 2>&1 || true)
if [[ -n "$lint" ]]; then
  echo "man-html.sh: the Windows form of $source fails mandoc's lint:" >&2
  echo "$lint" >&2
  exit 1
fi
mandoc -T html "$windows" >"$output.tmp"
mv "$output.tmp" "$output"
