#!/bin/sh
# Fetches the acmart sample papers with their LaTeX sources, the aastex and apa7 samples
# (texlive-publishers-doc) and amsmath's testmath.pdf (texlive-latex-base-doc), through the text
# layer's corpus fetch and its cached packages, into .cache/corpus/vellith-pdf-assembly/.
# Prints the folder on success; exits non-zero when the package cannot be fetched.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
sh "$root/tests/vellith-pdf/fetch_corpus.sh" >/dev/null
debs="$root/.cache/corpus/vellith-pdf/debs"
out="$root/.cache/corpus/vellith-pdf-assembly"
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [ -f "$out/.complete-2" ]; then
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
for f in aastex/sample631.pdf apa7/samples/longsample.pdf; do
  src=usr/share/doc/texlive-doc/latex/$f
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$src" > "$out/$(basename "$f")"
  echo "$(basename "$f") texlive-publishers-doc $ver $src $(sha256sum "$out/$(basename "$f")" | cut -d' ' -f1)" >> "$out/MANIFEST.tmp"
done
base=$(ls "$debs"/texlive-latex-base-doc_*.deb | head -n1)
bver=$(dpkg-deb -f "$base" Version)
src=usr/share/doc/texlive-doc/latex/amsmath/testmath.pdf
dpkg-deb --fsys-tarfile "$base" | tar -x -O "./$src" > "$out/testmath.pdf"
echo "testmath.pdf texlive-latex-base-doc $bver $src $(sha256sum "$out/testmath.pdf" | cut -d' ' -f1)" >> "$out/MANIFEST.tmp"
mv "$out/MANIFEST.tmp" "$out/MANIFEST"
touch "$out/.complete-2"
echo "$out"
