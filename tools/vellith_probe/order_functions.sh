#!/bin/sh
# Writes the order in which vellith_probe's linker lays out its functions (function_order.txt
# beside this script). A run maps the program's code a 64 KiB window at a time around each page it
# runs, so a run that calls a few hundred functions spread over 15 MB of code makes most of that
# code resident. Each function is known by the set of runs that call it, and the sets are laid out
# in reflected binary (Gray) order of the runs: all functions of the first run sit together, so
# do those of the second, and each later run's fall into a few stretches. The runs are ranked so
# that those whose peak memory is mostly the program's own pages come first: the long Word and
# PowerPoint 97 files, then the short ones, then the rest in the order below. Within a set,
# functions keep the order in which their first run called them. Each run is one probe
# conversion under callgrind; the probe must be built with this tree's release options. The
# tables, vtables and other read-only data that the Word and PowerPoint runs read (valgrind's
# lackey records each access) are listed first, so they share a window or two at the start of
# their sections, next to what start-up reads anyway.
# Regenerate after large changes of the code a common run calls; a name that no longer exists is
# skipped by the linker, and a function missing from the list is placed after the listed ones, so
# a stale list costs memory, never correctness.
# Usage: sh tools/vellith_probe/order_functions.sh VELLITH_PROBE [FILE[@FORMAT]...]
# With no files: documents pandoc writes from this tree's docs (Markdown, DOCX, ODT, HTML, EPUB,
# RTF, PPTX, LaTeX), a CSV, the Word 97 files LibreOffice writes from that DOCX and from the
# DOCX pandoc makes of commonmark-spec's spec.txt (fetched with npm; pictures, long lists), the
# PowerPoint 97 files it writes from the two decks pandoc makes of the same, the workbooks
# LibreOffice writes from the CSV,
# LibreOffice's idxexample.odt, nbclient's HelloWorld.ipynb, calibre's English quick start and a
# short texlive PDF (its text layer), those that can be made or are installed.
set -eu
probe="$1"
shift
here="$(cd "$(dirname "$0")/../.." && pwd)"
out="$here/tools/vellith_probe/function_order.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind > /dev/null || { echo "order_functions: valgrind is needed" >&2; exit 1; }
list="$work/list"
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" > "$list"
else
  : > "$list"
  md="$here/docs/ARCHITECTURE.md"
  echo "$md@md" >> "$list"
  if command -v pandoc > /dev/null; then
    for ext in docx odt html epub rtf pptx tex; do
      pandoc -s "$md" -o "$work/doc.$ext" 2> /dev/null && echo "$work/doc.$ext" >> "$list"
    done
  fi
  printf 'name,count,share\nalpha,1,0.5\nbeta,"2,5",1e3\n' > "$work/table.csv"
  echo "$work/table.csv" >> "$list"
  if command -v npm > /dev/null && command -v pandoc > /dev/null &&
    (cd "$work" && npm pack commonmark-spec@0.31.2 > /dev/null 2>&1 &&
      tar -x -z -f commonmark-spec-0.31.2.tgz package/spec.txt); then
    pandoc -f commonmark "$work/package/spec.txt" -o "$work/spec.docx" 2> /dev/null || true
    pandoc -f commonmark "$work/package/spec.txt" -t pptx -o "$work/spec.pptx" 2> /dev/null || true
  fi
  if command -v soffice > /dev/null; then
    for made in "doc.docx doc" "spec.docx doc" "doc.pptx ppt" "spec.pptx ppt" "table.csv xlsx" "table.csv xls"; do
      set -- $made
      [ -f "$work/$1" ] || continue
      soffice -env:UserInstallation="file://$work/profile" --headless --convert-to "$2" --outdir "$work/lo" \
        "$work/$1" > /dev/null 2>&1 || true
      made="$work/lo/${1%.*}.$2"
      [ -s "$made" ] && echo "$made" >> "$list"
    done
  fi
  for f in /usr/lib/libreoffice/share/template/common/internal/idxexample.odt \
    /usr/lib/python3/dist-packages/nbclient/tests/files/HelloWorld.ipynb /usr/share/calibre/quick_start/eng.epub \
    /usr/share/doc/texlive-doc/latex/ifplatform/ifplatform.pdf; do
    [ -f "$f" ] && echo "$f" >> "$list"
  done
fi
# The ranking: the long Word and PowerPoint files, the short ones, then the rest.
ranked="$work/ranked"
{
  grep '/lo/spec\.\(doc\|ppt\)$' "$list" || true
  grep '/lo/doc\.\(doc\|ppt\)$' "$list" || true
  grep -v '/lo/\(spec\|doc\)\.\(doc\|ppt\)$' "$list" || true
} > "$ranked"
list="$ranked"
run=0
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$run" "$probe" --help > /dev/null 2>&1 || true
while IFS= read -r f; do
  run=$((run + 1))
  format=
  case "$f" in *@*) format="${f##*@}" f="${f%@*}" ;; esac
  set -- convert "$f" --json "$work/out.json"
  [ -n "$format" ] && set -- "$@" --format "$format"
  case "$f" in *.pdf) set -- "$@" --opt text_layer_only=on ;; esac
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$run" "$probe" "$@" > /dev/null 2>&1 ||
    echo "order_functions: $f did not convert; its functions are listed all the same" >&2
done < "$list"
# Which 16-byte granules of the program image the legacy runs read or write: lackey prints every
# access, so a small filter keeps only a bitmap of the image.
cat > "$work/granules.c" << 'END'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  unsigned long lo = strtoul(argv[1], 0, 16), hi = strtoul(argv[2], 0, 16);
  size_t n = (hi - lo) >> 4;
  unsigned char* seen = calloc(n, 1);
  char line[256];
  if (!seen) return 1;
  while (fgets(line, sizeof line, stdin)) {
    char* p = line;
    while (*p == ' ') p++;
    if (*p != 'L' && *p != 'S' && *p != 'M') continue;
    unsigned long a = strtoul(p + 2, 0, 16);
    if (a >= lo && a < hi) seen[(a - lo) >> 4] = 1;
  }
  for (size_t i = 0; i < n; i++)
    if (seen[i]) printf("%lx\n", lo + (i << 4));
  return 0;
}
END
cc -O2 -o "$work/granules" "$work/granules.c"
readelf -lW "$probe" > "$work/segments.txt"
image=$(python3 -c 'import sys
r = [l.split() for l in open(sys.argv[1]) if l.split()[:1] == ["LOAD"]]
print("%x %x" % (min(int(x[2], 16) for x in r), max(int(x[2], 16) + int(x[5], 16) for x in r)))' "$work/segments.txt")
: > "$work/granules.txt"
grep '/lo/\(spec\|doc\)\.\(doc\|ppt\)$' "$list" | while IFS= read -r f; do
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$probe" convert "$f" --json "$work/out.json" 3>&1 > /dev/null 2>&1 |
    "$work/granules" $image >> "$work/granules.txt" || true
done
nm -S --defined-only "$probe" > "$work/symbols.txt"
python3 - "$work" "$run" "$(basename "$probe")" > "$out" << 'EOF'
import bisect, re, sys
work, runs, program = sys.argv[1], int(sys.argv[2]), sys.argv[3]
entry = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
first = {}  # name -> (run, position in that run)
runs_of = {}  # name -> bit set of the runs that call it; run 1 is the highest bit
# Run 0 (--help) is start-up alone: ranked last, it adds nothing but start-up's own place.
rank = list(range(1, runs + 1)) + [0]
at_address = {}
for f in (line.split() for line in open(f"{work}/symbols.txt")):
    if len(f) >= 3 and f[-2] in "tT":
        at_address.setdefault("0x%016x" % int(f[0], 16), f[-1])
bit = {run: 1 << (len(rank) - 1 - i) for i, run in enumerate(rank)}
for run in rank:
    objects, names, current, seen = {}, {}, None, set()
    for line in open(f"{work}/cg.{run}", errors="replace"):
        m = entry.match(line.rstrip("\n"))
        if not m:
            continue
        kind, ident, name = m.groups()
        if kind.endswith("ob"):
            if name:
                objects[ident] = name
            if kind == "ob":
                current = objects.get(ident, "")
            continue
        if name:
            names[ident] = name
        if kind != "fn" or not current.endswith("/" + program):
            continue
        fn = re.sub(r"'\d+$", "", names[ident])  # a function in a recursive cycle: name'2
        # Code with no sized symbol (start-up objects, assembly) is named by its address; the
        # linker orders it by a symbol at that address.
        fn = at_address.get(fn, fn)
        if fn in seen:
            continue
        seen.add(fn)
        runs_of[fn] = runs_of.get(fn, 0) | bit[run]
        first.setdefault(fn, (rank.index(run), len(seen)))


# The entry point runs first in every run, before callgrind names what it runs.
if "_start" not in first:
    first["_start"] = (0, 0)
    runs_of["_start"] = sum(bit.values())


def gray_rank(bits):
    # The position of a Gray code word in the sequence: each binary digit is the running parity
    # of the word's digits from the top.
    value, parity = 0, 0
    for i in range(len(rank) - 1, -1, -1):
        parity ^= (bits >> i) & 1
        value = value << 1 | parity
    return value


# The read-only data the legacy runs touch: symbols in the first, read-only segment or in the
# part made read-only after relocation, in the order of their addresses.
readonly = []
for f in (line.split() for line in open(f"{work}/segments.txt")):
    if f[:1] == ["GNU_RELRO"] or (f[:1] == ["LOAD"] and f[-2] == "R"):
        readonly.append((int(f[2], 16), int(f[2], 16) + int(f[5], 16)))
symbols = []
for f in (line.split() for line in open(f"{work}/symbols.txt")):
    if len(f) == 4 and f[2] not in "tTwW":
        start = int(f[0], 16)
        if any(lo <= start < hi for lo, hi in readonly):
            symbols.append((start, int(f[1], 16), f[3]))
symbols.sort()
starts = [s[0] for s in symbols]
data, listed = [], set()
for line in open(f"{work}/granules.txt"):
    a = int(line, 16)
    i = bisect.bisect_right(starts, a) - 1
    while i >= 0 and symbols[i][0] + 65536 > a:
        start, size, name = symbols[i]
        if start <= a < start + max(size, 1):
            if name not in listed:
                listed.add(name)
                data.append(name)
            break
        i -= 1
for name in data:
    print(name)
for fn in sorted(first, key=lambda f: (-gray_rank(runs_of[f]), first[f])):
    print(fn)
EOF
echo "order_functions: $(wc -l < "$out") symbols over $((run + 1)) runs in $out" >&2
