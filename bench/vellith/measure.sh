# The timing the Vellith benchmarks share, sourced once `rounds` is set: a scratch folder in $out
# (removed on exit), `bench_heading` (the rounds and the machine's load), and
# `measure NAME BYTES COMMAND...`, which runs the command ROUNDS times under a nanosecond wall
# timer, then once more under /usr/bin/time for its peak memory, and prints seconds per run, MB/s
# of BYTES and that peak. It leaves the seconds per run in `last`.
# Settings read by `measure`:
# - `name_width`, `rate_places`: the width of the name column and the decimals of the rate;
# - `show_cpu=1`: also the rate over processor time (user + system of the runs: what a run itself
#   costs on a loaded machine);
# - `start_up=SECONDS`: the program's own start-up per run (time a run on a missing file with
#   `measure` and pass its `last`); the rate of the work beyond start-up is printed beside.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bench_heading() {
  echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
# Processor seconds of this shell's finished children so far (the second line of `times`, which
# must run in this shell itself, not in a command substitution).
children_cpu() {
  times > "$out/times"
  tail -n1 "$out/times" | awk '{
    s = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    print s }'
}
measure() { # name, bytes, command...
  name="$1"; bytes="$2"; shift 2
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
  peak=$(tail -n1 "$out/t")
  last=$(awk -v a="$t0" -v b="$t1" -v r="$rounds" 'BEGIN { printf "%.6f", (b - a) / 1e9 / r }')
  awk -v n="$name" -v s="$last" -v c="$(awk -v a="$c0" -v b="$c1" -v r="$rounds" 'BEGIN { print (b - a) / r }')" \
    -v b="$bytes" -v k="$peak" -v w="${name_width:-36}" -v p="${rate_places:-2}" \
    -v cpu="${show_cpu:-}" -v st="${start_up:-}" 'BEGIN {
      printf "%-" w "s %8.4f s/run %9." p "f MB/s", n, s, (s > 0 ? b / s / 1048576 : 0)
      if (cpu != "") printf " %9." p "f MB/s cpu", (c > 0 ? b / c / 1048576 : 0)
      printf " %8.1f MB peak", k / 1024
      if (st != "") {
        x = s - st
        if (x > 0) printf "   %9.1f MB/s beyond start-up", b / x / 1048576; else printf "   (within start-up)"
      }
      printf "\n" }'
}
