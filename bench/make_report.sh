#!/usr/bin/env bash
# Turns the samples of bench/run into OUT/report.md and OUT/plots/*.png.
#
# usage: bench/make_report.sh RESULTS OUT [README]
#   With README, the part of it between the lines "<!-- bench:begin -->" and
#   "<!-- bench:end -->" becomes the report's header, table and plots.
#   RESULTS/samples.tsv  group label variant x run wall_s cpu_s peak_kb (a header line first)
#   RESULTS/notes.md     key group variant x value: psnr, bytes, frames; batchcheck and skip lines
#   RESULTS/machine.txt  key=value lines about the machine
#   RESULTS/profile.md   optional, from bench/profile.sh
set -euo pipefail
results=$1 out=$2 readme=${3:-}
plots="$out/plots"
mkdir -p "$plots"
data="$results/data"; mkdir -p "$data"
samples="$results/samples.tsv"
notes="$results/notes.md"; [ -f "$notes" ] || : >"$notes"
machine() { sed -n "s/^$1=//p" "$results/machine.txt" 2>/dev/null | head -1; }

# Per group, label and variant: median wall and CPU seconds, the largest
# peak, the count; per group and label: the median of the per-run ratios
# corvane / peer (wall, and CPU). Rows keep the order of first appearance.
awk -F'\t' '
  function median(list,    n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) { t = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  NR == 1 { next }
  {
    key = $1 "\t" $2
    if (!(key in seen)) { seen[key] = 1; order[++rows] = key; xs[key] = $4 }
    k = key "\t" $3
    wall[k] = wall[k] " " $6; cpu[k] = cpu[k] " " $7; n[k]++
    if ($8 > peak[k]) peak[k] = $8
    runWall[k "\t" $5] = $6; runCpu[k "\t" $5] = $7; runs[key] = runs[key] " " $5
  }
  END {
    for (r = 1; r <= rows; r++) {
      key = order[r]; o = key "\tcorvane"; p = key "\tpeer"
      rw = ""; rc = ""
      m = split(runs[key], list, " ")
      for (i = 1; i <= m; i++) {
        run = list[i]
        if ((o "\t" run) in runWall && (p "\t" run) in runWall && !((key "\t" run) in done)) {
          done[key "\t" run] = 1
          if (runWall[p "\t" run] > 0) rw = rw " " runWall[o "\t" run] / runWall[p "\t" run]
          if (runCpu[p "\t" run] > 0) rc = rc " " runCpu[o "\t" run] / runCpu[p "\t" run]
        }
      }
      printf "%s\t%s", key, xs[key]
      for (v = 0; v < 2; v++) {
        k = v ? p : o
        if (k in n) printf "\t%.4f\t%.3f\t%d\t%d", median(wall[k]), median(cpu[k]), peak[k], n[k]
        else printf "\t-\t-\t-\t0"
      }
      printf "\t%s\t%s\n", rw == "" ? "-" : sprintf("%.3f", median(rw)), rc == "" ? "-" : sprintf("%.3f", median(rc))
    }
  }' "$samples" >"$data/summary.tsv"
# summary.tsv: group label x | ours: wall cpu peak n | peer: wall cpu peak n | ratio_wall ratio_cpu

rowsOf() { awk -F'\t' -v g="$1" '$1 == g' "$data/summary.tsv"; }
noteValue() {  # KEY GROUP VARIANT X
  awk -F'\t' -v k="$1" -v g="$2" -v v="$3" -v x="$4" '$1 == k && $2 == g && $3 == v && $4 == x { print $5; exit }' "$notes"
}

# ---- plots ---------------------------------------------------------------
gp() {  # FILE TITLE then gnuplot commands on standard input
  local file=$1 title=$2
  { echo "set terminal pngcairo size 900,540 font 'sans,11' noenhanced"
    echo "set output '$plots/$file'"
    echo "set title '$title'"
    echo "set grid"
    echo "set datafile separator '\t'"
    echo "set key top left"
    cat
  } | gnuplot
}

rowsOf size | awk -F'\t' 'BEGIN { OFS = "\t" } $3 > 0 { print $3, $4, $8, $0 }' >"$data/size.dat"
if [ -s "$data/size.dat" ]; then
  # ms per frame: the run's wall time over the frames it recorded.
  frames=$(awk -F'\t' '$1 == "frames" && $2 == "size" { print $5; exit }' "$notes"); frames=${frames:-40}
  gp size.png "Recording: time per frame against picture size (scaled into 1280x720; $frames frames a run, start-up included)" <<EOF
set xlabel 'picture height (rows; 16:9 pictures from 640x360 to 3840x2160)'
set ylabel 'ms per frame (median)'
set logscale x 2
set xtics (360, 540, 720, 1080, 1440, 2160)
set xrange [300:2600]
set yrange [0:*]
plot '$data/size.dat' using 1:(\$2 * 1000 / $frames) with linespoints lw 2 pt 7 title 'corvane encode', \
     '' using 1:(\$3 * 1000 / $frames) with linespoints lw 2 pt 5 title 'ffmpeg -vf scale + libx264'
EOF
fi

rowsOf preset | awk -F'\t' 'BEGIN { OFS = "\t" } { print $3, $2, $4, $8 }' >"$data/preset.raw"
if [ -s "$data/preset.raw" ]; then
  while IFS=$'\t' read -r x label ours peer; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$x" "$label" "$ours" "$peer" \
      "$(noteValue psnr preset corvane "$x")" "$(noteValue psnr preset peer "$x")"
  done <"$data/preset.raw" >"$data/preset.dat"
  gp preset.png "x264 presets: encoding time and PSNR, 1280x720 at 1800 kbit/s" <<EOF
set xlabel 'x264 preset'
set ylabel 'seconds (median wall time)'
set y2label 'PSNR against the source (dB)'
set y2tics
set ytics nomirror
set yrange [0:*]
set xtics rotate by -20
set key top left
set datafile missing '-'
plot '$data/preset.dat' using 1:3:xtic(2) with linespoints lw 2 pt 7 title 'corvane encoder: time', \
     '' using 1:4 with linespoints lw 2 pt 5 title 'ffmpeg libx264: time', \
     '' using 1:5 axes x1y2 with linespoints lw 5 dt 2 pt 6 ps 2.5 title 'corvane encoder: PSNR', \
     '' using 1:6 axes x1y2 with linespoints lw 2 dt 2 pt 4 title 'ffmpeg libx264: PSNR'
EOF
fi

rowsOf thumblength | awk -F'\t' 'BEGIN { OFS = "\t" } { print $3, $4, $8, $6, $10 }' >"$data/thumblength.dat"
if [ -s "$data/thumblength.dat" ]; then
  gp thumbnail_length.png "Thumbnail time against clip length (1280x720 H.264, into 320x180)" <<EOF
set xlabel 'clip length (s)'
set ylabel 'seconds per thumbnail (median wall time, one process each)'
set key bottom right
set logscale x 10
set yrange [0:*]
plot '$data/thumblength.dat' using 1:2 with linespoints lw 2 pt 7 title 'corvane thumbnail', \
     '' using 1:3 with linespoints lw 2 pt 5 title 'ffmpegthumbnailer'
EOF
fi

rowsOf thumbres | awk -F'\t' 'BEGIN { OFS = "\t" } { print $3, $4, $8, $6, $10 }' >"$data/thumbres.dat"
if [ -s "$data/thumbres.dat" ]; then
  gp thumbnail_resolution.png "Thumbnail time against resolution (3 s H.264 clips, into 320x180)" <<EOF
set xlabel 'picture height (rows; 16:9 from 640x360 to 3840x2160)'
set ylabel 'seconds per thumbnail (median wall time)'
set key bottom right
set logscale x 2
set xtics (360, 540, 720, 1080, 1440, 2160)
set xrange [300:2600]
set yrange [0:*]
plot '$data/thumbres.dat' using 1:2 with linespoints lw 2 pt 7 title 'corvane thumbnail', \
     '' using 1:3 with linespoints lw 2 pt 5 title 'ffmpegthumbnailer'
EOF
fi

rowsOf batch | awk -F'\t' 'BEGIN { OFS = "\t" } { print "corvane thumbnail -o (one process)", $4; print "ffmpegthumbnailer, one run per file", $8 }' >"$data/batch.dat"
if [ -s "$data/batch.dat" ]; then
  gp batch.png "Thumbnails of 200 short clips (10 bad), into 320 px" <<EOF
set ylabel 'seconds for the whole batch (median wall time)'
set style fill solid 0.6
set boxwidth 0.5
set yrange [0:*]
set key off
plot '$data/batch.dat' using 0:2:xtic(1) with boxes, '' using 0:2:(sprintf('%.2f s', \$2)) with labels offset 0,1
EOF
fi

rowsOf transcode | awk -F'\t' 'BEGIN { OFS = "\t" } { print $3, $4, $8 }' >"$data/transcode.dat"
if [ -s "$data/transcode.dat" ]; then
  gp transcode_length.png "Transcode time against clip length (1920x1080 30 fps + AAC to 1280x720)" <<EOF
set xlabel 'clip length (s)'
set ylabel 'seconds (median wall time)'
set yrange [0:*]
plot '$data/transcode.dat' using 1:2 with linespoints lw 2 pt 7 title 'corvane transcode', \
     '' using 1:3 with linespoints lw 2 pt 5 title 'ffmpeg (same size, rate, x264 settings, AAC)'
EOF
fi

# ---- report --------------------------------------------------------------
mib() { awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }'; }
# Whether other work kept the machine busy: a load average, at the start or
# the end, above half the cores.
busy=$(awk -v a="$(machine load_start | cut -d' ' -f1)" -v b="$(machine load_end | cut -d' ' -f1)" \
           -v c="$(machine cores)" 'BEGIN { print (c > 0 && (a > c / 2 || b > c / 2)) ? 1 : 0 }')
if [ "$busy" = 1 ]; then
  quietness="Other work kept the machine busy while this ran (see the load average), so absolute times are noisy"
else
  quietness="The machine was fairly quiet while this ran, yet absolute times still vary from run to run"
fi
{
  echo "# corvane benchmarks"
  echo
  echo "Made by \`bench/run\` on $(machine date) at commit $(machine commit): $(machine cpu), $(machine cores) cores,"
  echo "$(machine memory), $(machine kernel), FFmpeg $(machine ffmpeg). Load average $(machine load_start) at the start,"
  echo "$(machine load_end) at the end."
  echo
  echo "$quietness."
  echo "Each comparison alternates corvane and its peer ($(machine repeats) pairs unless"
  echo "the row says fewer, after one uncounted warm-up of each); the ratio is the median of the"
  echo "per-pair ratios, which holds better than either time when the machine's speed"
  echo "drifts. Peak memory is the largest resident size of any one process of a run."
  echo
  echo "## Results"
  echo
  # Groups not run again this time keep the rows of the run that measured them.
  grep '^carried' "$notes" | cut -f2- | sed 's/$/\n/' || true
  echo "| benchmark | corvane (median s) | peer (median s) | ratio corvane / peer | corvane peak MiB | peer peak MiB | pairs |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  while IFS=$'\t' read -r group label x ow oc opk on pw pc ppk pn rw rc; do
    metric=wall; shownO=$ow; shownP=$pw; ratio=$rw
    if [ "$group" = play ]; then shownO=$oc; shownP=$pc; ratio=$rc; metric=cpu; fi
    [ "$on" = 0 ] && shownO="-"
    [ "$pn" = 0 ] && shownP="-"
    suffix=""; [ "$metric" = cpu ] && suffix=" (CPU s)"
    echo "| $group: $label$suffix | $shownO | $shownP | $ratio | $(mib "$opk") | $(mib "$ppk") | $(( on < pn ? on : pn )) |"
  done <"$data/summary.tsv"
  echo
  echo "Peers: ffmpeg with libx264 (preset veryfast, 2 B-frames, GOP 450, CABAC, High, the"
  echo "pipeline's bitrate) for recording and transcoding; ffmpegthumbnailer for thumbnails"
  echo "(libffmpegthumbnailer's C API for thumbcall, whose times are one call's);"
  echo "ffplay and mpv (--vo=x11, drawing in software like ours) for playing (CPU time, not"
  echo "wall time: both play in real time)."
  echo
  pe=$(noteValue psnr encode corvane 720); pp=$(noteValue psnr encode peer 720)
  be=$(noteValue bytes encode corvane 720); bp=$(noteValue bytes encode peer 720)
  if [ -n "$pe$pp" ]; then
    echo "Equal quality: the 1280x720 recording has a PSNR of ${pe:-?} dB against its source"
    echo "(${be:-?} bytes); ffmpeg's has ${pp:-?} dB (${bp:-?} bytes)."
    echo
  fi
  grep '^batchcheck' "$notes" | cut -f2- | sed 's/^/Batch check: /;s/$/./' || true
  echo
  s10=$(noteValue stop stop corvane 10); s20=$(noteValue stop stop corvane 20); s120=$(noteValue stop stop corvane 120)
  if [ -n "$s10$s20$s120" ]; then
    echo "Stop after 10, 20 and 120 s of 1280x720 recording (pushed as fast as it is taken):"
    echo "${s10:-?} ms, ${s20:-?} ms, ${s120:-?} ms; the bound for 120 s is 3 x (20 s) + 300 ms ="
    echo "$(awk -v a="${s20:-0}" 'BEGIN { printf "%.0f", 3 * a + 300 }') ms."
    echo
  fi
  corpusPeak=$(awk -F'\t' '$1 == "corpuspeak" { print $2 "\t" $3; exit }' "$notes")
  if [ -n "$corpusPeak" ]; then
    rowsOf corpusbatch | awk -F'\t' -v single="${corpusPeak%%$'\t'*}" -v file="${corpusPeak#*$'\t'}" '
      { printf "Batch memory on the real files (%d files, default job count): peak %.1f MiB, the largest single thumbnail of the batch %.1f MiB (%s): %.2fx.\n\n", $3, $6 / 1024, single / 1024, file, (single > 0 ? $6 / single : 0) }'
  fi
  if grep -q '^skip' "$notes"; then
    echo "Skipped:"
    echo
    grep '^skip' "$notes" | awk -F'\t' '{ print "- " $2 ": " $3 }'
    echo
  fi
  # Hand-made figures, kept beside the benchmark that chose from them.
  if [ -f "$(dirname "$0")/recording/setups.md" ]; then
    echo "## The recording's encoder set-ups tried"
    echo
    cat "$(dirname "$0")/recording/setups.md"
    echo
  fi
  if [ -f "$(dirname "$0")/transcode/setups.md" ]; then
    echo "## The transcoder's set-ups tried"
    echo
    cat "$(dirname "$0")/transcode/setups.md"
    echo
  fi
  if [ -f "$results/breakdown.md" ]; then
    echo "## A thumbnail's time, stage by stage"
    echo
    cat "$results/breakdown.md"
  fi
  echo "## Plots"
  echo
  for p in size preset thumbnail_length thumbnail_resolution batch transcode_length; do
    [ -f "$plots/$p.png" ] && echo "![$p](plots/$p.png)" && echo
  done

  echo "## How the cost grows"
  echo
  if [ -s "$data/size.dat" ]; then
    frames=$(awk -F'\t' '$1 == "frames" && $2 == "size" { print $5; exit }' "$notes"); frames=${frames:-40}
    rowsOf size | awk -F'\t' -v f="$frames" '{ h = $3; w = int(h * 16 / 9 + 0.5)
      printf "- %dx%d (%.2f Mpixel): corvane %.1f ms per frame (peak %.0f MiB), ffmpeg %.1f ms (peak %.0f MiB)\n",
             w, h, w * h / 1e6, $4 * 1000 / f, $6 / 1024, $8 * 1000 / f, $10 / 1024 }'
    echo
    echo "Recording: up to 1280x720 the picture goes to the encoder as it is and the"
    echo "cost grows with its pixel count; above the box every frame is scaled to"
    echo "1280x720 first, so the encoder's share stays that of 720p and what grows is"
    echo "reading the raw frame and scaling it (linear in the source's pixels)."
    echo
  fi
  if [ -s "$data/thumblength.dat" ]; then
    awk -F'\t' '{ printf "- %s s clip: corvane %.3f s (peak %.0f MiB), ffmpegthumbnailer %.3f s (peak %.0f MiB)\n", $1, $2, $4 / 1024, $3, $5 / 1024 }' "$data/thumblength.dat"
    echo
    echo "Thumbnails: corvane looks only at the first three seconds (the key frames'"
    echo "sizes, read without decoding, then one decoded frame), so its time and memory"
    echo "do not grow with the clip's length; ffmpegthumbnailer seeks to a point inside"
    echo "the clip and decodes from the key frame before it."
    echo
  fi
  if [ -s "$data/thumbres.dat" ]; then
    awk -F'\t' '{ printf "- %s rows: corvane %.3f s (peak %.0f MiB), ffmpegthumbnailer %.3f s (peak %.0f MiB)\n", $1, $2, $4 / 1024, $3, $5 / 1024 }' "$data/thumbres.dat"
    echo
    echo "With resolution, a thumbnail's time and memory grow with the decoded"
    echo "picture: decoding the key frame and the pictures the decoder reads before it"
    echo "gives the key frame out (three in all for these clips' B-frames), converting"
    echo "one to RGB32 and shrinking it; start-up (loading the libraries) is the floor."
    tail -1 "$data/thumbres.dat" | awk -F'\t' '{ printf "At %s rows corvane peaks at %.0f MiB against %.0f MiB: the decoder is gone by then, and it\nholds the RGB32 frame and its three 16-aligned planes.\n", $1, $4 / 1024, $5 / 1024 }'
    echo
  fi
  if [ -n "$(rowsOf batch)" ]; then
    rowsOf batch | awk -F'\t' '{ printf "- Batch of %d: corvane %.1f ms per file (wall, one process on all cores), ffmpegthumbnailer one by one %.1f ms per file.\n", $3, $4 * 1000 / $3, $8 * 1000 / $3 }'
    awk -F'\t' '$1 == "batchwhy" { printf "- %s: corvane %.2f s, ffmpegthumbnailer %.2f s (ratio %s).\n", $2, $4, $8, $12 }' "$data/summary.tsv"
    echo
    echo "Batch thumbnails: with one thread against the same one-by-one loop, what"
    echo "is left is the 199 process start-ups saved (loading FFmpeg's dependency tree"
    echo "once); with all cores against ffmpegthumbnailer on all cores, what is left is"
    echo "the cost of one file inside a running process. The rest of the gain is the"
    echo "threads. Peak memory grows with the threads (each decodes one file at a time)."
    echo
  fi
  if [ -f "$results/profile.md" ]; then
    echo "## Where the time goes"
    echo
    echo "perf samples over whole runs of the sample host, grouped by the library they"
    echo "fall in (each library is one stage of the work; the kernel's share is mostly"
    echo "mapping the libraries and faulting in their pages at start-up, and reading files)."
    echo
    cat "$results/profile.md"
  fi
} >"$out/report.md"

if [ -n "$readme" ] && grep -q '^<!-- bench:begin -->$' "$readme"; then
  rel=$(realpath --relative-to="$(dirname "$readme")" "$out")
  awk -v rel="$rel" '
    /^## Results$/ { on = 1; next }
    /^## How the cost grows$/ { on = 0 }
    on && /^## Plots$/ { next }
    on { gsub(/\(plots\//, "(" rel "/plots/"); print }' "$out/report.md" >"$results/readme-part.md"
  {
    awk '/^<!-- bench:begin -->$/ { print; exit } { print }' "$readme"
    echo
    sed -n '3,5p' "$out/report.md" | sed 's/^Made by `bench\/run`/The latest run, by `bench\/run`,/'
    echo
    echo "$quietness; the ratios come from alternating pairs. The whole report, with how the"
    echo "cost grows and where the time goes: [$rel/report.md]($rel/report.md)."
    echo
    cat "$results/readme-part.md"
    awk 'found { print } /^<!-- bench:end -->$/ { found = 1; print }' "$readme"
  } >"$readme.new"
  mv "$readme.new" "$readme"
fi
