#!/bin/sh
# Fetches the real files the workspace corpus tests put into a folder: the CommonMark spec text
# (npm commonmark-spec), asciidoctor's README (Debian asciidoctor), calibre's English quick-start
# EPUB (Debian calibre) and two PDFs from the text layer's corpus, into the git-ignored cache
# .cache/corpus/workspace/ with a manifest (name, package, version, path, SHA-256).
# Prints the folder on success; exits non-zero when something cannot be fetched.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
pdfs="$(sh "$root/tests/vellith-pdf/fetch_corpus.sh")"
out="$root/.cache/corpus/workspace"
mkdir -p "$out/debs" "$out/files"
exec 9>"$out/.lock"
flock 9
if [ -f "$out/files/.complete" ]; then
  echo "$out/files"
  exit 0
fi
rm -f "$out/files/MANIFEST.tmp"
note() { # name, package, version, path inside it
  echo "$1 $2 $3 $4 $(sha256sum "$out/files/$1" | cut -d' ' -f1)" >> "$out/files/MANIFEST.tmp"
}
cd "$out/debs"
for pkg in calibre asciidoctor; do
  if ! ls "${pkg}"_*.deb >/dev/null 2>&1; then
    apt-get download "$pkg" >/dev/null 2>&1 || { echo "fetch_corpus: cannot download $pkg" >&2; exit 1; }
  fi
done
take() { # package, path inside it, name in files/, filter
  deb=$(ls "$1"_*.deb | head -n1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$2" | $4 > "$out/files/$3" ||
    { echo "fetch_corpus: $2 missing in $deb" >&2; rm -f "$out/files/$3"; exit 1; }
  [ -s "$out/files/$3" ] || { echo "fetch_corpus: $2 missing in $deb" >&2; exit 1; }
  note "$3" "$1" "$(dpkg-deb -f "$deb" Version)" "$2"
}
take calibre usr/share/calibre/quick_start/eng.epub quick-start.epub cat
take asciidoctor usr/share/doc/asciidoctor/README.adoc.gz asciidoctor-README.adoc "gzip -dc"
if [ ! -f commonmark-spec-0.31.2.tgz ]; then
  npm pack commonmark-spec@0.31.2 >/dev/null 2>&1 || { echo "fetch_corpus: cannot fetch commonmark-spec" >&2; exit 1; }
fi
tar -x -O -z -f commonmark-spec-0.31.2.tgz package/spec.txt > "$out/files/commonmark-spec.md"
note commonmark-spec.md commonmark-spec 0.31.2 package/spec.txt
for f in sample-sigconf.pdf testmath.pdf; do
  cp "$pdfs/$f" "$out/files/$f"
  grep "^$f " "$pdfs/MANIFEST" >> "$out/files/MANIFEST.tmp"
done
mv "$out/files/MANIFEST.tmp" "$out/files/MANIFEST"
touch "$out/files/.complete"
echo "$out/files"
