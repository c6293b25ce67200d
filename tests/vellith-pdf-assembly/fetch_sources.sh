#!/bin/sh
# Fetches the acmart sample papers with their LaTeX sources (texlive-publishers-doc, through the
# text layer's corpus fetch and its cached package) into .cache/corpus/vellith-pdf-assembly/.
# Prints the folder on success; exits non-zero when the package cannot be fetched.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
sh "$root/tests/vellith-pdf/fetch_corpus.sh" >/dev/null
debs="$root/.cache/corpus/vellith-pdf/debs"
out="$root/.cache/corpus/vellith-pdf-assembly"
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi
deb=$(ls "$debs"/texlive-publishers-doc_*.deb | head -n1)
ver=$(dpkg-deb -f "$deb" Version)
rm -f "$out/MANIFEST.tmp"
for name in sample-sigconf sample-acmsmall sample-sigplan; do
  src=usr/share/doc/texlive-doc/latex/acmart/samples
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$src/$name.pdf" > "$out/$name.pdf"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$src/$name.tex.gz" | gzip -dc > "$out/$name.tex"
  for f in "$name.pdf" "$name.tex"; do
    echo "$f texlive-publishers-doc $ver $src/${f%.tex}$( [ "${f##*.}" = tex ] && echo .tex.gz) $(sha256sum "$out/$f" | cut -d' ' -f1)" >> "$out/MANIFEST.tmp"
  done
done
mv "$out/MANIFEST.tmp" "$out/MANIFEST"
touch "$out/.complete"
echo "$out"
