#!/bin/sh
# The document JSON of two probe builds, file by file: every test fixture the probe reads (by
# extension), the sigconf paper as LaTeX and as the JATS pandoc writes, must give the same bytes.
# A file is read in the format the probe detects, except `.tex` files (read as LaTeX) and files
# named `*-jats.xml` (read as JATS); `FILE@FORMAT` names the format itself.
# Usage: json_same.sh OLD_PROBE NEW_PROBE [FILE[@FORMAT]...]
set -u
old="$1" new="$2"
shift 2
here="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list="$work/list"
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" > "$list"
else
  find "$here/tests/fixtures" -type f \( -name '*.docx' -o -name '*.html' -o -name '*.md' -o -name '*.xml' \
    -o -name '*.odt' -o -name '*.pptx' -o -name '*.xlsx' -o -name '*.csv' -o -name '*.tex' -o -name '*.rtf' \
    -o -name '*.epub' -o -name '*.json' -o -name '*.adoc' -o -name '*.vtt' -o -name '*.eml' \) | sort > "$list"
  if tex=$(sh "$here/tests/vellith-latex/fetch_sources.sh" 2> /dev/null); then
    for f in sample-sigconf testmath sample631; do echo "$tex/$f.tex"; done >> "$list"
    if command -v pandoc > /dev/null; then
      pandoc -s --mathml -t jats_archiving "$tex/sample-sigconf.tex" -o "$work/sigconf-jats.xml" 2> /dev/null &&
        echo "$work/sigconf-jats.xml" >> "$list"
    fi
  fi
fi
same=0 differ=0 failed=0
while IFS= read -r f; do
  format=
  case "$f" in
    *@*) format="${f##*@}" f="${f%@*}" ;;
    *.tex) format=latex ;;
    *-jats.xml) format=xml_jats ;;
  esac
  set -- convert "$f" --json
  [ -n "$format" ] && set -- convert "$f" --format "$format" --json
  "$old" "$@" "$work/a.json" > /dev/null 2>&1
  a=$?
  "$new" "$@" "$work/b.json" > /dev/null 2>&1
  b=$?
  if [ $a -ne 0 ] || [ $b -ne 0 ]; then
    if [ $a -ne $b ]; then echo "exit status differs ($a, $b): $f"; differ=$((differ + 1)); else failed=$((failed + 1)); fi
  elif cmp -s "$work/a.json" "$work/b.json"; then
    same=$((same + 1))
  else
    echo "differs: $f"
    differ=$((differ + 1))
  fi
  rm -f "$work/a.json" "$work/b.json"
done < "$list"
echo "same: $same, differ: $differ, not converted by either: $failed"
[ $differ -eq 0 ]
