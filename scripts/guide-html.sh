#!/usr/bin/env bash
# Makes the user's guide's HTML page, one file with its style and its
# images, of the Markdown source: guide-html.sh SOURCE OUTPUT. cmark-gfm
# (with its table extension) gives the same bytes for the same source on
# every machine.
set -euo pipefail
source=$1
output=$2
trap 'rm -f "$output.body" "$output.tmp"' EXIT
cmark-gfm --extension table --to html "$source" >"$output.body"
python3 - "$source" "$output.body" "$output.tmp" <<'PYTHON'
import base64, html, os, re, sys

source, body, output = sys.argv[1:]
with open(source, encoding="utf-8") as text:
    first = text.readline()
if not first.startswith("# "):
    sys.exit(f"guide-html.sh: {source} does not begin with a '# ' title")
title = html.escape(first[2:].strip(), quote=False)


def anchor(match):
    """The heading with the id that its links use, made as GitHub makes it,
    so that the links work in the repository and in the page alike."""
    level, inner = match.groups()
    text = html.unescape(re.sub(r"<[^>]+>", "", inner)).lower()
    slug = re.sub(r"[^a-z0-9 _-]", "", text).replace(" ", "-")
    return f'<h{level} id="{slug}">{inner}</h{level}>'


def embedded(match):
    """An image of the guide's own folder, made part of the page: the page
    is one file wherever it is installed or unzipped."""
    name = match.group(1)
    if not re.fullmatch(r"[a-z0-9-]+\.png", name):
        sys.exit(f"guide-html.sh: the image {name} is not a .png of the guide's folder")
    with open(os.path.join(os.path.dirname(source), name), "rb") as image:
        data = base64.b64encode(image.read()).decode("ascii")
    return f'src="data:image/png;base64,{data}"'


with open(body, encoding="utf-8") as made:
    content = re.sub(r"<h([1-6])>(.*?)</h\1>", anchor, made.read())
content = re.sub(r'src="([^"]+)"', embedded, content)
style = """body { font-family: system-ui, sans-serif; max-width: 46em; margin: 1em auto; padding: 0 1em; line-height: 1.45; }
pre, code { font-family: Consolas, "DejaVu Sans Mono", monospace; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; }
img { max-width: 100%; border: 1px solid #bbb; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }"""
with open(output, "w", encoding="utf-8", newline="\n") as page:
    page.write('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
               '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
               f"<title>{title}</title>\n<style>\n{style}\n</style>\n</head>\n<body>\n"
               f"{content}</body>\n</html>\n")
PYTHON
mv "$output.tmp" "$output"
