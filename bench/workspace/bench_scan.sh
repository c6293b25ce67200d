#!/bin/sh
# Workspace scan benchmark: generates a folder of 10,000 Markdown files (front matter, headings,
# paragraphs) and 50 PDFs (copies of the corpus papers when fetched, else small generated ones),
# registers it through zelto_invoke, and times the first scan, a rescan with nothing changed
# and their peak memory, beside `find -type f | xargs sha256sum` over the same folder in the
# same run, each rescan beside one run of the reference (ROUNDS of them, 5 by default), with
# wall and processor time. Usage: [ROUNDS=n] bench_scan.sh ZELTO_INVOKE [MARKDOWN_COUNT] [PDF_COUNT]
set -eu
invoke="$1"
mds="${2:-10000}"
pdfs="${3:-50}"
rounds="${ROUNDS:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
root="$out/workspace"
corpus="$here/../../.cache/corpus/vellith-pdf-assembly"
python3 - "$root" "$mds" "$pdfs" "$corpus" <<'PY'
import os, shutil, sys, glob
root, mds, pdfs, corpus = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
words = "local first research reading notes papers blocks index search watcher folder".split()
for i in range(mds):
    d = os.path.join(root, "notes", "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    body = "\n\n".join(" ".join(words[(i + j + k) % len(words)] for k in range(40)) for j in range(6))
    with open(os.path.join(d, "n%05d.md" % i), "w") as f:
        f.write("---\ntitle: Note %d\nzelto_id: zelto_%d\n---\n# Note %d\n\n## Part\n\n%s\n" % (i, i, i, body))
papers = sorted(glob.glob(os.path.join(corpus, "*.pdf")))
os.makedirs(os.path.join(root, "papers"), exist_ok=True)
for i in range(pdfs):
    target = os.path.join(root, "papers", "p%02d.pdf" % i)
    if papers:
        shutil.copyfile(papers[i % len(papers)], target)
        continue
    text = "BT /F1 12 Tf 72 700 Td (Generated paper %d) Tj ET" % i
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    data, offs = b"%PDF-1.7\n", []
    for n, o in enumerate(objs, 1):
        offs.append(len(data)); data += ("%d 0 obj\n%s\nendobj\n" % (n, o)).encode()
    xref = len(data)
    data += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    data += "".join("%010d 00000 n \n" % o for o in offs).encode()
    data += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)).encode()
    open(target, "wb").write(data)
PY
files=$(find "$root" -type f | wc -l)
export XDG_DATA_HOME="$out/data" HOME="$out/home"
unset APPDATA || true
id=$("$invoke" desktop_create_workspace "{\"input\":{\"name\":\"bench\",\"rootPath\":\"$root\"}}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
measure() { # name, command...: wall and processor (user + system) seconds, files/s, peak memory
  name="$1"; shift
  tfile="$out/time"
  /usr/bin/time -o "$tfile" -f "%e %U %S %M" "$@" > /dev/null 2>"$out/err" || { echo "$name failed:"; cat "$out/err"; }
  set -- $(tail -n1 "$tfile")
  awk -v n="$name" -v s="$1" -v u="$2" -v y="$3" -v k="$4" -v f="$files" \
    'BEGIN { printf "%-36s %7.2f s wall %7.2f s cpu %10.1f files/s %8.1f MB peak\n", n, s, u + y, (s > 0 ? f / s : 0), k / 1024 }'
}
echo "folder: $files files ($mds Markdown, $pdfs PDF); load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
measure "find | xargs sha256sum" sh -c "find '$root' -type f -print0 | xargs -0 sha256sum"
measure "zelto scan (first)" "$invoke" desktop_scan_workspace "{\"id\":\"$id\"}"
# The rescan and the reference alternate, so both see the same load.
i=1
while [ "$i" -le "$rounds" ]; do
  measure "zelto rescan (nothing changed) #$i" "$invoke" desktop_scan_workspace "{\"id\":\"$id\"}"
  measure "find | xargs sha256sum #$i" sh -c "find '$root' -type f -print0 | xargs -0 sha256sum"
  i=$((i + 1))
done
