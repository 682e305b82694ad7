#!/usr/bin/env bash
# The benchmark report generator on a few made-up samples: the table has a
# row per comparison with the median of the per-pair ratios, skipped
# comparisons are listed, and every plot it draws is a PNG picture.
set -euo pipefail
root=$1 scratch=$2
rm -rf "$scratch"; mkdir -p "$scratch/results"
tab=$'\t'
{
  printf 'group\tlabel\tvariant\tx\trun\twall_s\tcpu_s\tpeak_kb\n'
  # pair ratios 0.5, 0.25, 1.0: their median is 0.5 (the ratio of the medians would be 0.333)
  printf 'batch\t200 clips\tcorvane\t200\t1\t1.0\t2.0\t1024\nbatch\t200 clips\tpeer\t200\t1\t2.0\t2.0\t2048\n'
  printf 'batch\t200 clips\tcorvane\t200\t2\t1.0\t2.0\t1024\nbatch\t200 clips\tpeer\t200\t2\t4.0\t2.0\t2048\n'
  printf 'batch\t200 clips\tcorvane\t200\t3\t3.0\t2.0\t3072\nbatch\t200 clips\tpeer\t200\t3\t3.0\t2.0\t2048\n'
  for h in 360 720 1080; do for r in 1 2; do
    printf 'size\trecord %s\tcorvane\t%s\t%s\t0.%s\t1\t1000\n' "$h" "$h" "$r" "${h:0:1}"
    printf 'size\trecord %s\tpeer\t%s\t%s\t0.9\t1\t1000\n' "$h" "$h" "$r"
  done; done
} >"$scratch/results/samples.tsv"
printf 'skip\ttranscode\tno transcode command\nframes\tsize\tcorvane\t360\t40\n' >"$scratch/results/notes.md"
printf 'cpu=test cpu\ncores=2\nrepeats=3\n' >"$scratch/results/machine.txt"

bash "$root/bench/make_report.sh" "$scratch/results" "$scratch"
report="$scratch/report.md"
grep -q "^| batch: 200 clips | 1.0000 | 3.0000 | 0.500 | 3.0 | 2.0 | 3 |$" "$report" || { cat "$report"; exit 1; }
grep -q "^- transcode: no transcode command$" "$report" || { echo "skip line missing"; exit 1; }
for plot in batch size; do
  grep -q "(plots/$plot.png)" "$report" || { echo "$plot not in the report"; exit 1; }
  head -c 8 "$scratch/plots/$plot.png" | cmp -s - <(printf '\x89PNG\r\n\x1a\n') || { echo "$plot.png is not a PNG"; exit 1; }
done
echo "report smoke: ok"
