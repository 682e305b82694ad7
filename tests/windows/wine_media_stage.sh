#!/usr/bin/env bash
# usage: wine_media_stage.sh SMOKE_DIR
# The wine smoke test's second stage: corvane.dll's media code (thumbnails,
# the player, the transcoder's media sources) against wine's own Media
# Foundation, a platform we did not write. SMOKE_DIR is the first stage's
# folder: app/ holds the host and the DLLs, and WINEPREFIX (set by the
# caller) its scratch prefix.
#
# The prefix is arranged as a test platform, not as the library needs:
# wine's MP4 source offers only decoded YUV, and its source reader looks for
# a converter to RGB32 among the video decoders alone, so wine's video
# processor is also listed as a video decoder (a subkey in the decoder
# category, the registry layout of registered transforms).
set -euo pipefail
smoke="$(realpath "$1")"
media="$smoke/media"
rm -rf "$media"; mkdir -p "$media"

# ---- fixtures ----
# One key frame in the first three seconds, so the thumbnail's moment is 0
# on any platform (wine's source hands out decoded samples only, so the
# size of key frames cannot choose there). Video only: the player
# needs no sound device.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 \
       -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 \
       -color_trc bt709 -c:v libx264 -preset ultrafast -g 250 "$media/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1 -pix_fmt yuv420p \
       -c:v libx264 -preset ultrafast "$media/full-hd.mp4"
duration_100ns=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$media/clip.mp4" |
                 awk '{ printf "%d", $1 * 10000000 + 0.5 }')

# ---- each attempt: an X display of its own, the prefix arranged, the host ----
video_decoders='HKCR\MediaFoundation\Transforms\Categories\d6c02d4b-6833-45b4-971a-05a4b04bab91'
video_processor=88753b26-5b24-49bd-b2e7-0c445c78c982
xvfb_pid=
stop_display() {
  # Wine's processes go first: they hold the display.
  wineserver -w || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=
}
trap stop_display EXIT

start_display() {
  local display_file="$media/display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x720x24 3>"$display_file" 2>"$media/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start:"; cat "$media/xvfb.log"; return 1; }
    sleep 0.1
  done
  [ -s "$display_file" ] || { echo "Xvfb gave no display"; return 1; }
  export DISPLAY=":$(head -n1 "$display_file")"
}

# A run whose rows did not all pass is tried again, on a new display and
# wine server, up to three times, and every run is shown: wine's player is
# a platform we did not write, and it stalls now and then.
attempt() {  # attempt N
  local log="$smoke/media-$1.log" passed=0
  # Wine's desktop takes its display driver when the prefix's first process
  # starts it: no wine process may be left from before.
  wineserver -w
  start_display
  # The prefix: wine's video processor among the video decoders; a crash
  # prints its backtrace to the log instead of waiting on a dialog.
  wine reg add "$video_decoders\\$video_processor" /f >/dev/null
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  (cd "$smoke" && timeout 120 wine app/smoke_host.exe "$(winepath -w "$smoke")" --media "$duration_100ns") \
    >"$log" 2>"$smoke/media-$1.err" || true
  cat "$log"
  grep -qE '^smoke: [0-9]+ passed, 0 failed' "$log" && passed=1
  [ "$passed" = 1 ] || wineserver -k || true
  stop_display
  [ "$passed" = 1 ]
}
for n in 1 2 3; do
  attempt "$n" && break
  [ "$n" = 3 ] && { echo "windows smoke test (media against wine's Media Foundation) failed"; exit 1; }
  echo "      run $n against wine's Media Foundation failed; once more:"
done

# ---- the pictures, judged by ffmpeg ----
passed=0 failed=0
row() {  # row WHAT COMMAND...: one line, as the host writes them
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok    $what"
  else failed=$((failed + 1)); echo "FAIL  $what"; fi
}
size_is() { [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$1" 2>/dev/null)" = "$2" ]; }
# ffmpeg's own frame at `seconds`, compared as 4:2:0 video pictures are.
psnr_at_least() {  # psnr_at_least CLIP SECONDS JPEG DB
  local reference="$3.ref.png" value
  ffmpeg -v error -y -ss "$2" -i "$1" -frames:v 1 -vf format=rgb24 "$reference" || return 1
  value=$(ffmpeg -hide_banner -nostats -i "$3" -i "$reference" \
            -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr' -f null - 2>&1 |
          sed -n -E 's/.*PSNR .*average:([0-9.]+|inf).*/\1/p' | tail -n1)
  echo "      $3: $value dB against ffmpeg's frame at $2 s"
  [ "$value" = inf ] || awk -v v="$value" -v min="$4" 'BEGIN { exit !(v != "" && v + 0 >= min) }'
}
row "thumbnail: 640x360 JPEG" size_is "$media/clip.jpg" 640,360
row "thumbnail: ffmpeg's frame at 0 s, at least 32 dB" psnr_at_least "$media/clip.mp4" 0 "$media/clip.jpg" 32
row "thumbnail: 1920x1080 into 320x180 gives 320x180" size_is "$media/full-hd.jpg" 320,180
echo "media pictures: $passed passed, $failed failed"

[ "$failed" = 0 ] || { echo "windows smoke test (media pictures) failed"; exit 1; }
