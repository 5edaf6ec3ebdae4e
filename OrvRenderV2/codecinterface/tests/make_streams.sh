#!/bin/sh
# Makes the MPEG-4 Part 2 elementary streams the end-to-end tests decode,
# with Debian's ffmpeg, and ffmpeg's own decode of each in the colours the
# tests ask the host for (raw frames, one after another). ffmpeg decodes
# with one thread, as the plug-in does.
#   make_streams.sh <ffmpeg> <output folder> <stamp file>
set -eu
ffmpeg=$1
out=$2
stamp=$3
mkdir -p "$out"

make() { # name size frames extra-options...
  name=$1 size=$2 frames=$3
  shift 3
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
    -c:v mpeg4 -g 12 -bf 0 "$@" -f m4v "$out/$name.m4v"
  for format in yuv420p yuyv422 bgra; do
    "$ffmpeg" -nostdin -v error -y -threads 1 -i "$out/$name.m4v" -sws_flags neighbor+accurate_rnd \
      -f rawvideo -pix_fmt $format "$out/$name.$format"
  done
}

# Progressive CIF, and interlaced 4CIF (top field first) whose fields the
# host weaves back into frames.
make p352 352x288 15
make i704 704x576 4 -vf setfield=tff -flags +ildct+ilme -top 1

touch "$stamp"
