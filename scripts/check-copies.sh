#!/bin/sh
# check-copies.sh [tree]: fails when a run of six or more lines stands twice,
# letter for letter, in the program's own code (every folder but tests/,
# bench/, fuzz/ and the shipped templates of pages/). White space is folded;
# blank lines, comments, includes and lines of lone punctuation are passed
# over. The pairs of files that are alike by chance (two tables, two
# declarations of one interface) are named in scripts/copies-allowed.txt.
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
exec python3 - "$root" <<'EOF'
import os, re, sys

ROOT = sys.argv[1]
RUN = 6
SKIP_TOP = {"tests", "bench", "fuzz", "pages", "docs", "deploy"}
C_LIKE = (".h", ".hpp", ".c", ".cc", ".cpp")
HASH_LIKE = (".sh", ".py", ".cmake")
PUNCT = re.compile(r"^[\s{}()\[\];,.:]*$")
INCLUDE = re.compile(r"^\s*(#\s*include\b|#\s*import\b|import\s|from\s+\S+\s+import\s)")


def strip_c(lines):
    """Drops // and /* */ comments, minding string and character literals."""
    out, in_block = [], False
    for line in lines:
        kept, i, n, quote = [], 0, len(line), None
        while i < n:
            c = line[i]
            if in_block:
                if line.startswith("*/", i):
                    in_block, i = False, i + 2
                else:
                    i += 1
                continue
            if quote:
                kept.append(c)
                if c == "\\" and i + 1 < n:
                    kept.append(line[i + 1])
                    i += 2
                    continue
                if c == quote:
                    quote = None
                i += 1
                continue
            if line.startswith("//", i):
                break
            if line.startswith("/*", i):
                in_block, i = True, i + 2
                continue
            if c in "\"'":
                # A digit separator (1'000) is no character literal.
                if not (c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < n and line[i + 1].isalnum()):
                    quote = c
            kept.append(c)
            i += 1
        out.append("".join(kept))
    return out


def strip_hash(lines):
    out = []
    for line in lines:
        s = line.lstrip()
        out.append("" if s.startswith("#") and not s.startswith("#!") else line)
    return out


def product_files():
    for top in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, top)
        if top.startswith(".") or top.startswith("build") or top in SKIP_TOP or not os.path.isdir(path):
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(C_LIKE + HASH_LIKE) or name == "CMakeLists.txt":
                    yield os.path.relpath(os.path.join(folder, name), ROOT)
    if os.path.isfile(os.path.join(ROOT, "CMakeLists.txt")):
        yield "CMakeLists.txt"


def code_lines(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
        raw = f.read().split("\n")
    text = strip_c(raw) if rel.endswith(C_LIKE) else strip_hash(raw)
    kept = []
    for number, line in enumerate(text, 1):
        folded = " ".join(line.split())
        if not folded or PUNCT.match(folded) or INCLUDE.match(folded):
            continue
        kept.append((number, folded))
    return kept


def allowed_pairs():
    pairs = set()
    path = os.path.join(ROOT, "scripts", "copies-allowed.txt")
    if not os.path.isfile(path):
        return pairs
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 2:
                pairs.add(tuple(sorted(words)))
            elif words:
                sys.exit("copies: bad line in scripts/copies-allowed.txt: " + line.strip())
    return pairs


windows = {}
files = 0
for rel in product_files():
    files += 1
    lines = code_lines(rel)
    for i in range(len(lines) - RUN + 1):
        key = "\n".join(text for _, text in lines[i:i + RUN])
        windows.setdefault(key, []).append((rel, i, lines))

allowed = allowed_pairs()
found = {}
for places in windows.values():
    for a in range(len(places)):
        for b in range(a + 1, len(places)):
            pa, pb = places[a], places[b]
            if pa[0] == pb[0] and pb[1] < pa[1] + RUN:
                continue  # one run overlapping itself (a repeated line)
            pair = (pa[0], pb[0])
            if tuple(sorted(pair)) not in allowed:
                found.setdefault(pair, []).append((pa[1], pb[1], pa[2], pb[2]))

# The windows a pair shares, joined into the longest runs.
for pair in sorted(found):
    runs = []
    for i, j, la, lb in sorted(found[pair]):
        if runs and runs[-1][1] == i - 1 and runs[-1][3] == j - 1:
            runs[-1][1], runs[-1][3] = i, j
        else:
            runs.append([i, i, j, j, la, lb])
    for i0, i1, j0, j1, la, lb in runs:
        print("copy: %s:%d-%d ~ %s:%d-%d" % (pair[0], la[i0][0], la[i1 + RUN - 1][0], pair[1], lb[j0][0],
                                             lb[j1 + RUN - 1][0]), file=sys.stderr)
if found:
    print("copies: %d pairs of files share a run of %d lines (%d files read)" % (len(found), RUN, files), file=sys.stderr)
    sys.exit(1)
print("copies: no run of %d lines stands twice (%d files read)" % (RUN, files))
EOF
