#!/bin/sh
# Makes the MPEG-4 Part 2 elementary streams the tests decode, with Debian's
# ffmpeg, and what ffmpeg itself says about them: the MD5 of every decoded
# picture (framemd5, planar 4:2:0) and each picture's key flag, type and
# place in coding order (ffprobe's coded_picture_number), in display order.
# ffmpeg decodes with one thread here, as the plug-in does: with frame
# threads, FFmpeg 5.1 decodes the B-pictures of interlaced streams
# differently depending on the number of threads.
#   make_streams.sh <ffmpeg> <ffprobe> <output folder> <stamp file>
set -eu
ffmpeg=$1
ffprobe=$2
out=$3
stamp=$4
mkdir -p "$out"

make() { # name size frames extra-options...
  name=$1 size=$2 frames=$3
  shift 3
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
    -c:v mpeg4 -g 12 "$@" -f m4v "$out/$name.m4v"
  "$ffmpeg" -nostdin -v error -y -threads 1 -i "$out/$name.m4v" -f framemd5 -pix_fmt yuv420p "$out/$name.framemd5"
  "$ffprobe" -v error -select_streams v -show_frames -show_entries frame=key_frame,pict_type,coded_picture_number \
    -of csv=p=0 "$out/$name.m4v" >"$out/$name.frames"
}

# Progressive CIF, without and with B-pictures.
make p352 352x288 40 -bf 0
make p352b 352x288 40 -bf 2
# Interlaced 4CIF (field DCT and field motion, top field first).
make i704 704x576 30 -bf 0 -vf setfield=tff -flags +ildct+ilme -top 1
make i704b 704x576 30 -bf 2 -vf setfield=tff -flags +ildct+ilme -top 1

touch "$stamp"
