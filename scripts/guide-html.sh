#!/usr/bin/env bash
# Makes the user's guide's HTML page, one file with its style, of the
# Markdown source: guide-html.sh SOURCE OUTPUT. cmark-gfm (with its table
# extension) gives the same bytes for the same source on every machine.
set -euo pipefail
source=$1
output=$2
title=$(sed -n '1s/^# //p' "$source")
[[ -n "$title" ]] || {
  echo "guide-html.sh: $source does not begin with a '# ' title" >&2
  exit 1
}
{
  cat <<HTML
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>$title</title>
<style>
body { font-family: system-ui, sans-serif; max-width: 46em; margin: 1em auto; padding: 0 1em; line-height: 1.45; }
pre, code { font-family: Consolas, "DejaVu Sans Mono", monospace; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
</style>
</head>
<body>
HTML
  cmark-gfm --extension table --to html "$source"
  printf '</body>\n</html>\n'
} >"$output.tmp"
mv "$output.tmp" "$output"
