#!/usr/bin/env bash
# Makes the decoder benchmark's real-content clips (YUV4MPEG2) in FOLDER from
# photographs Debian's mate-backgrounds package ships, with ffmpeg: a camera
# panning across a photograph while it zooms in, as in a game, once clean
# and once with film grain, at 1080p, and the clean pan at 2160p (half as
# many pictures). Nothing of
# this is kept in the repository; the clips are large (373 MB a 1080p clip
# of 120 pictures), so callers code them and remove them.
#   bench/make_real_clips.sh FOLDER [PICTURES]
set -euo pipefail

folder="$1"
pictures="${2:-120}"
photos=/usr/share/backgrounds/mate/nature
mkdir -p "$folder"

# clip NAME PHOTO WIDTH HEIGHT PICTURES [EXTRA-FILTER]
clip() {
    local name="$1" photo="$2" width="$3" height="$4" pictures="$5" extra="${6:-}"
    # The photograph scaled to 1.67 times the width, so the camera has room
    # to pan and the zoom changes every picture (motion of every fraction).
    local filter="scale=$((width * 5 / 3)):-2,zoompan=z='1.1+0.004*on':x='(iw-iw/zoom)*on/$pictures':y='(ih-ih/zoom)*(0.3+0.4*on/$pictures)':d=1:s=${width}x${height}:fps=60"
    [ -z "$extra" ] || filter="$filter,$extra"
    ffmpeg -v error -nostdin -y -loop 1 -i "$photos/$photo" -vf "$filter,format=yuv420p" \
        -frames:v "$pictures" "$folder/$name.y4m"
    echo "$folder/$name.y4m"
}

clip pan-1080p Wood.jpg 1920 1080 "$pictures"
clip grain-1080p Garden.jpg 1920 1080 "$pictures" "noise=alls=10:allf=t"
clip pan-2160p Wood.jpg 3840 2160 $((pictures / 2))
