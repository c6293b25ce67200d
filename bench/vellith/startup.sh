#!/bin/sh
# Start-up of the converter's command line, one process per file as tests and scripts run it:
# an empty C program (compiled here, the floor of any process), `vellith_probe --help`, the probe
# and `pandoc -f ipynb -t json` on one small notebook (nbclient's HelloWorld.ipynb), the probe,
# `pandoc -f odt -t json` and `odt2txt` on LibreOffice's idxexample.odt, and, when LibreOffice and
# antiword are installed, the probe and antiword on the long .doc that LibreOffice writes from
# pandoc's DOCX of commonmark-spec's spec.txt. Prints wall and processor milliseconds per run and
# the peak memory of one run; then, for each probe line, where that run's resident memory lies at
# its start (before the program's own initialisers) and at its end: the program's file, the
# heap and other anonymous memory, the stack, and the shared libraries.
# The probe runs from a copy made here and dropped from the page cache, so that its pages are
# read back from disk as an installed program's are: how much of a program file a run keeps
# resident depends on how its pages sit in the page cache, and a file just written is held in
# other pieces than one read back (the probe freshly linked by GNU ld showed 17 MB on spec.doc,
# read back 9.2 MB; a fresh copy of the lld-linked probe 5.5 MB on the notebook, read back 4.7).
# Usage: startup.sh VELLITH_PROBE [ROUNDS]
set -eu
rounds="${2:-50}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$(dirname "$0")/measure.sh"
cp "$1" "$out/vellith_probe"
probe="$out/vellith_probe"
sync "$probe"
dd if="$probe" iflag=nocache count=0 status=none
per_run() { # name, command...
  name="$1"; shift
  # One run first, untimed: the probe's pages come back from disk once, not in the first round.
  "$@" > /dev/null 2>/dev/null || true
  children_cpu > "$out/c0"; c0=$(cat "$out/c0")
  t0=$(date +%s%N)
  i=0
  while [ "$i" -lt "$rounds" ]; do
    "$@" > /dev/null 2>/dev/null || true
    i=$((i + 1))
  done
  t1=$(date +%s%N)
  children_cpu > "$out/c1"; c1=$(cat "$out/c1")
  /usr/bin/time -o "$out/t" -f "%M" "$@" > /dev/null 2>/dev/null || true
  awk -v n="$name" -v a="$t0" -v b="$t1" -v c0="$c0" -v c1="$c1" -v r="$rounds" -v k="$(tail -n1 "$out/t")" 'BEGIN {
    printf "%-44s %8.2f ms wall %8.2f ms cpu %8.1f MB peak\n", n, (b - a) / 1e6 / r, (c1 - c0) * 1000 / r, k / 1024 }'
}
# A library loaded ahead of the program that reads /proc/self/smaps when the loader starts its
# initialisers (the program's own run last) and when the process exits.
cat > "$out/resident.c" << 'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static void report(const char* when) {
  const char* to = getenv("RESIDENT_OUT");
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!to || n <= 0) return;
  exe[n] = 0;
  FILE* in = fopen("/proc/self/smaps", "r");
  FILE* out = fopen(to, "a");
  if (!in || !out) return;
  char line[8192], path[4096] = "";
  long program = 0, anon = 0, stack = 0, libraries = 0, kb;
  while (fgets(line, sizeof line, in)) {
    unsigned long lo, hi;
    int at = 0;
    if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &at) == 2 && at > 0) {
      strcpy(path, line + at);
      path[strcspn(path, "\n")] = 0;
    } else if (sscanf(line, "Rss: %ld kB", &kb) == 1) {
      if (strcmp(path, exe) == 0) program += kb;
      else if (strcmp(path, "[stack]") == 0) stack += kb;
      else if (path[0] == '/') libraries += kb;
      else anon += kb;
    }
  }
  fprintf(out, "%s %ld %ld %ld %ld\n", when, program, anon, stack, libraries);
  fclose(in);
  fclose(out);
}
__attribute__((constructor)) static void at_start(void) { report("start"); }
__attribute__((destructor)) static void at_exit_(void) { report("end"); }
EOF
cc -O2 -shared -fPIC "$out/resident.c" -o "$out/resident.so"
resident_lines="$out/resident.txt"
: > "$resident_lines"
resident() { # name, command...
  name="$1"; shift
  rm -f "$out/r"
  RESIDENT_OUT="$out/r" LD_PRELOAD="$out/resident.so" "$@" > /dev/null 2>/dev/null || true
  [ -s "$out/r" ] && awk -v n="$name" '{
    printf "%-32s %-5s program %6.1f MB  heap %6.1f MB  stack %5.1f MB  libraries %5.1f MB\n", n, $1, $2 / 1024, $3 / 1024, $4 / 1024, $5 / 1024 }' \
    "$out/r" >> "$resident_lines"
  return 0
}
printf 'int main(void) { return 0; }\n' > "$out/empty.c"
cc -O2 "$out/empty.c" -o "$out/empty"
bench_heading
per_run "empty C program" "$out/empty"
per_run "vellith_probe --help" "$probe" --help
resident "--help" "$probe" --help
nb=/usr/lib/python3/dist-packages/nbclient/tests/files/HelloWorld.ipynb
if [ -f "$nb" ]; then
  per_run "vellith_probe HelloWorld.ipynb" "$probe" convert "$nb" --format ipynb --json "$out/nb.json"
  resident "HelloWorld.ipynb" "$probe" convert "$nb" --format ipynb --json "$out/nb.json"
  if command -v pandoc > /dev/null; then
    per_run "pandoc -f ipynb -t json HelloWorld.ipynb" pandoc -f ipynb -t json -o "$out/nb.pandoc.json" "$nb"
  fi
else
  echo "bench: python3-nbclient's notebooks are not installed" >&2
fi
odt=/usr/lib/libreoffice/share/template/common/internal/idxexample.odt
if [ -f "$odt" ]; then
  per_run "vellith_probe idxexample.odt --json" "$probe" convert "$odt" --json "$out/odt.json"
  resident "idxexample.odt" "$probe" convert "$odt" --json "$out/odt.json"
  if command -v pandoc > /dev/null; then
    per_run "pandoc -f odt -t json idxexample.odt" pandoc -f odt -t json -o "$out/odt.pandoc.json" "$odt"
  fi
  if command -v odt2txt > /dev/null; then
    per_run "odt2txt idxexample.odt" odt2txt "$odt"
  fi
else
  echo "bench: libreoffice-common's idxexample.odt is not installed" >&2
fi
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
if [ -z "$spec" ] && command -v npm > /dev/null; then
  (cd "$out" && npm pack commonmark-spec@0.31.2 > /dev/null 2>&1 && tar -x -z -f commonmark-spec-0.31.2.tgz package/spec.txt) &&
    spec="$out/package/spec.txt" || spec=
fi
if [ -n "$spec" ] && command -v soffice > /dev/null && command -v antiword > /dev/null && command -v pandoc > /dev/null; then
  pandoc -f commonmark "$spec" -o "$out/spec.docx"
  soffice -env:UserInstallation="file://$out/profile" --headless --convert-to doc --outdir "$out" "$out/spec.docx" \
    > /dev/null 2>&1 || true
  if [ -s "$out/spec.doc" ]; then
    per_run "vellith_probe spec.doc --json" "$probe" convert "$out/spec.doc" --json "$out/doc.json"
    resident "spec.doc" "$probe" convert "$out/spec.doc" --json "$out/doc.json"
    per_run "antiword spec.doc" antiword "$out/spec.doc"
  fi
else
  echo "bench: spec.doc needs commonmark-spec's spec.txt (fetched with npm), LibreOffice, pandoc and antiword" >&2
fi
echo "resident memory of one probe run, at its start and at its end:"
cat "$resident_lines"
