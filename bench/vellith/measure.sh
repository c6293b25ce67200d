# The timing the Vellith benchmarks share, sourced once `rounds` is set: a scratch folder in $out
# (removed on exit), `bench_heading` (the rounds and the machine's load), and
# `measure NAME BYTES COMMAND...`, which runs the command ROUNDS times and prints seconds per run,
# MB/s of BYTES and the largest peak memory of one run. `name_width` and `rate_places` set the
# width of the name column and the decimals of the rate.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bench_heading() {
  echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
measure() { # name, bytes, command...
  name="$1"; bytes="$2"; shift 2
  total=0; peak=0
  i=0
  while [ "$i" -lt "$rounds" ]; do
    /usr/bin/time -o "$out/t" -f "%e %M" "$@" > /dev/null 2>/dev/null || true
    r=$(tail -n1 "$out/t")
    total=$(awk -v a="$total" -v b="${r% *}" 'BEGIN { print a + b }')
    kb=${r#* }; [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  awk -v n="$name" -v s="$total" -v r="$rounds" -v b="$bytes" -v k="$peak" -v w="${name_width:-36}" \
    -v p="${rate_places:-2}" 'BEGIN {
      printf "%-" w "s %8.4f s/run %9." p "f MB/s %8.1f MB peak\n", n, s / r, (s > 0 ? b * r / s / 1048576 : 0), k / 1024
    }'
}
