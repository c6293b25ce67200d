#!/bin/sh
# MediaWiki reader benchmark: the largest of mediawiki's utfnormal wikitext files, and exports
# made of those files repeated as pages (5 MB and 50 MB), converted to the document JSON by ours
# (`vellith_probe convert FILE --format mediawiki --json OUT`) beside `pandoc -f mediawiki -t json`
# on the same wikitext (an export's pages joined into one wikitext file) in the same run; prints
# wikitext bytes per second and peak memory. pandoc reads the 50 MB text only when PANDOC_50=1,
# and ours the 50 MB export only with 12 GB of memory available: each holds several GB for it
# (ours about 130 bytes of document per byte of wikitext, most of it the HTML reader's pages),
# which a shared machine may not have.
# Usage: wiki.sh VELLITH_PROBE [ROUNDS] [EXPORT_MB]
set -eu
probe="$1"
rounds="${2:-5}"
export_mb="${3:-50}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
corpus=$(sh "$here/tests/vellith-mediawiki/fetch_corpus.sh") || { echo "bench: the mediawiki package cannot be fetched" >&2; exit 1; }
name_width=34 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
largest=$(ls -S "$corpus"/*.txt | head -n1)
# An export and the same wikitext as one file, both about MB megabytes: export-MB.xml, export-MB.wiki.
make_export() { # megabytes
python3 - "$corpus" "$out" "$1" <<'PY'
import glob, html, os, sys
corpus, out, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
texts = [open(p, encoding='utf-8').read() for p in sorted(glob.glob(os.path.join(corpus, '*.txt')))]
pages, joined, size, n = [], [], 0, 0
while size < mb * 1000 * 1000:
    t = texts[n % len(texts)]
    pages.append('<page><title>Page %d</title><revision><id>%d</id><timestamp>2020-01-01T00:00:00Z</timestamp>'
                 '<model>wikitext</model><text xml:space="preserve">%s</text></revision></page>\n'
                 % (n, n + 1, html.escape(t, quote=False)))
    joined.append('= Page %d =\n%s\n' % (n, t))
    size += len(t.encode('utf-8'))
    n += 1
open(os.path.join(out, 'export-%d.xml' % mb), 'w', encoding='utf-8').write(
    '<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.11/">\n' + ''.join(pages) + '</mediawiki>\n')
open(os.path.join(out, 'export-%d.wiki' % mb), 'w', encoding='utf-8').write(''.join(joined))
PY
}
bench_heading
bytes=$(wc -c < "$largest")
echo "$(basename "$largest"): $bytes bytes of wikitext"
measure "  pandoc -f mediawiki -t json" "$bytes" pandoc -f mediawiki -t json "$largest" -o "$out/p.json"
measure "  vellith_probe convert" "$bytes" "$probe" convert "$largest" --format mediawiki --json "$out/v.json"
rounds=1
for mb in 5 "$export_mb"; do
  make_export "$mb"
  xml="$out/export-$mb.xml" wiki="$out/export-$mb.wiki"
  bytes=$(wc -c < "$wiki")
  echo "export of $(grep -c '<page>' "$xml") pages: $(wc -c < "$xml") bytes of XML, $bytes bytes of wikitext (the rates count the wikitext)"
  avail=$(awk '/MemAvailable/ { print int($2 / 1048576) }' /proc/meminfo)
  if [ "$mb" -gt 5 ] && [ "$avail" -lt 12 ]; then
    echo "  skipped: $avail GB of memory available, 12 GB wanted"
    rm -f "$xml" "$wiki"
    continue
  fi
  if [ "$mb" -le 5 ] || [ "${PANDOC_50:-0}" = 1 ]; then
    measure "  pandoc -f mediawiki -t json" "$bytes" pandoc -f mediawiki -t json "$wiki" -o "$out/p.json"
  fi
  measure "  vellith_probe convert (export)" "$bytes" "$probe" convert "$xml" --format mediawiki --json "$out/v.json"
  rm -f "$xml" "$wiki" "$out/p.json" "$out/v.json"
done
