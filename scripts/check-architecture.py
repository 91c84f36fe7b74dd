#!/usr/bin/env python3
"""docs/architecture.md names every source file of the libraries, the tools and the Python
package, and every folder of tests/, bench/ and fuzz/; everything it names exists. Prints what is missing
either way and exits 1 if anything is."""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "architecture.md"
# The file tables: a section heading -> the folder its names are relative to.
SECTIONS = {
    "logkit": "logkit/",
    "tessik": "tessik/",
    "korvex and korvex/client": "korvex/",
    "korvex/quorl": "korvex/quorl/",
    "tools": "tools/",
    "python": "python/",
    "tests and bench": "",
}
SOURCE = re.compile(r"\.(c|cpp|h|h\.in)$")
# The package's sources; its tests are one folder like the others.
PYTHON_SOURCE = re.compile(r"^python/(?!tests/).*\.(py|toml)$")
FOLDER_TREES = ("tests/", "bench/", "fuzz/")


def expand(token):
    """`a.{h,cpp}` -> a.h, a.cpp; `a.*` -> a.h, a.cpp."""
    token = re.sub(r"\.\*$", ".{h,cpp}", token)
    m = re.search(r"\{([^}]*)\}", token)
    if not m:
        return [token]
    return [x for alt in m.group(1).split(",")
            for x in expand(token[:m.start()] + alt + token[m.end():])]


def named_paths(text):
    names, base = set(), None
    for line in text.splitlines():
        heading = re.match(r"^###\s+(.*)$", line)
        if heading:
            base = SECTIONS.get(heading.group(1).strip())
            continue
        if line.startswith("## "):
            base = None
        if base is None or not line.startswith("| `"):
            continue
        folder = ""
        for token in re.findall(r"`([^`]+)`", line.split("|")[1]):
            for name in expand(token):
                if "/" in name.rstrip("/"):
                    folder = name[: name.rstrip("/").rfind("/") + 1]
                    names.add(base + name)
                else:
                    names.add(base + folder + name)
    return names


def main():
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split()
    named = named_paths(DOC.read_text())
    sources = {p for p in tracked if SOURCE.search(p) and not p.startswith(FOLDER_TREES)
               and p.split("/")[0] in ("logkit", "tessik", "korvex", "tools")}
    sources |= {p for p in tracked if PYTHON_SOURCE.search(p)}
    folders = {str(Path(p).parent) + "/" for p in tracked if p.startswith(FOLDER_TREES)
               and SOURCE.search(p)}
    folders = {f for f in folders if f.count("/") == 2}  # the groups, not their inner folders
    missing = sorted(p for p in sources | folders if p not in named)
    gone = sorted(p for p in named if not (ROOT / p).exists())
    for p in missing:
        print(f"docs/architecture.md does not name {p}")
    for p in gone:
        print(f"docs/architecture.md names {p}, which does not exist")
    if missing or gone:
        return 1
    print(f"docs/architecture.md names all {len(sources)} sources and {len(folders)} test, "
          "bench and fuzz folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
