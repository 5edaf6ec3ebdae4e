#!/bin/sh
# Makes every stream the tests read, with Debian's ffmpeg, and what ffmpeg
# and ffprobe themselves say about each: the references the tests compare
# with. ffmpeg decodes with one thread, as the plug-ins do: with frame
# threads, FFmpeg 5.1 decodes the B-pictures of interlaced streams
# differently depending on the number of threads.
#   make_media.sh <ffmpeg> <ffprobe> <media folder> <stamp file>
#
# A stream is made again only when its recipe (the arguments of its line
# below) changed or one of its files is missing: "<name>.recipe", written
# last, records the recipe its files were made by. The stamp names the
# version of this script that the folder is up to date with.
set -eu
ffmpeg=$1
ffprobe=$2
media=$3
stamp=$4
python=${ZT_PYTHON3:-python3}
script_dir=$(dirname "$0")
# The map inserter's version is part of the mapped streams' recipes.
psm_version=$(md5sum <"$script_dir/insert_psm.py" | cut -c1-8)
# So is the Brantisk packer's of the Brantisk streams'.
brantisk_version=$(md5sum <"$script_dir/brantisk_pack.py" | cut -c1-8)

# made <file base> <recipe> <extension>...: whether the files exist and
# were made by this recipe.
made() {
    base=$1 recipe=$2
    shift 2
    [ -f "$base.recipe" ] && [ "$(cat "$base.recipe")" = "$recipe" ] || return 1
    for extension in "$@"; do
        [ -f "$base.$extension" ] || return 1
    done
}

# encode <output> <size> <pictures> <extra options>...: an MPEG-4 Part 2
# elementary stream of ffmpeg's test picture at 25 pictures a second, a group
# of VOPs every 12 pictures.
encode() {
    output=$1 size=$2 pictures=$3
    shift 3
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$pictures" \
        -c:v mpeg4 -g 12 "$@" -f m4v "$output"
}

# ---- MPEG-4 elementary streams with ffmpeg's picture MD5s and ffprobe's
# picture flags (the plug-in's decoder and packetizer tests):
#   mpeg4/<name>.m4v        the stream
#   mpeg4/<name>.framemd5   the MD5 of every decoded picture (planar 4:2:0),
#                           display order
#   mpeg4/<name>.frames     "key_frame,pict_type,coded_picture_number" per
#                           picture, display order
# mpeg4_checked <name> <size> <pictures> <extra options>...
mpeg4_checked() {
    name=$1
    base=$media/mpeg4/$name
    recipe="$*"
    made "$base" "$recipe" m4v framemd5 frames && return 0
    rm -f "$base.recipe"
    shift
    encode "$base.m4v" "$@"
    "$ffmpeg" -nostdin -v error -y -threads 1 -i "$base.m4v" -f framemd5 -pix_fmt yuv420p "$base.framemd5"
    "$ffprobe" -v error -select_streams v -show_frames \
        -show_entries frame=key_frame,pict_type,coded_picture_number -of csv=p=0 "$base.m4v" >"$base.frames"
    echo "$recipe" >"$base.recipe"
}

# ---- MPEG-4 elementary streams with ffmpeg's decode in the colours the
# host's end-to-end tests ask for (raw pictures one after another, nearest
# neighbour scaling of the chroma):
#   mpeg4/<name>.m4v, mpeg4/<name>.yuv420p, .yuyv422, .bgra
# mpeg4_decoded <name> <size> <pictures> <extra options>...
mpeg4_decoded() {
    name=$1
    base=$media/mpeg4/$name
    recipe="$*"
    made "$base" "$recipe" m4v yuv420p yuyv422 bgra && return 0
    rm -f "$base.recipe"
    shift
    encode "$base.m4v" "$@"
    for format in yuv420p yuyv422 bgra; do
        "$ffmpeg" -nostdin -v error -y -threads 1 -i "$base.m4v" -sws_flags neighbor+accurate_rnd \
            -f rawvideo -pix_fmt $format "$base.$format"
    done
    echo "$recipe" >"$base.recipe"
}

# ---- PCM audio as wave files with ffmpeg's decode of each as raw samples
# (the audio plug-ins' and the host's tests):
#   audio/<name>.wav   the stream (one tone per channel, a few harmonics)
#   audio/<name>.raw   ffmpeg's decode: interleaved samples, -f s16le or -f u8
# audio_pcm <name> <rate> <channels> <s16le|u8> <seconds>
audio_pcm() {
    name=$1 rate=$2 channels=$3 format=$4 seconds=$5
    base=$media/audio/$name
    recipe="$*"
    made "$base" "$recipe" wav raw && return 0
    rm -f "$base.recipe"
    exprs="0.6*sin(2*PI*440*t)+0.3*sin(2*PI*1250*t)"
    [ "$channels" = 2 ] && exprs="$exprs|0.5*sin(2*PI*660*t+1)+0.2*sin(2*PI*3100*t)"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=$exprs:s=$rate:d=$seconds" -ac "$channels" \
        -c:a "pcm_$format" -f wav "$base.wav"
    "$ffmpeg" -nostdin -v error -y -i "$base.wav" -c:a "pcm_$format" -f "$format" "$base.raw"
    echo "$recipe" >"$base.recipe"
}

# ---- MPEG-1 audio, layers II and III, with what ffprobe says of each:
#   audio/<name>.<mp2|mp3>  the stream (a 440 Hz tone and harmonics)
#   audio/<name>.probe      "sample_rate,channels,bit_rate" of the stream
# audio_mpeg <name> <mp2|libmp3lame> <rate> <channels> <bit rate> <seconds>
audio_mpeg() {
    name=$1 codec=$2 rate=$3 channels=$4 bitrate=$5 seconds=$6
    extension=mp2
    [ "$codec" = libmp3lame ] && extension=mp3
    base=$media/audio/$name
    recipe="$*"
    made "$base" "$recipe" "$extension" probe && return 0
    rm -f "$base.recipe"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=0.6*sin(2*PI*440*t)+0.2*sin(2*PI*2200*t):s=$rate:d=$seconds" \
        -ac "$channels" -c:a "$codec" -b:a "$bitrate" -f "$extension" "$base.$extension"
    "$ffprobe" -v error -show_entries stream=sample_rate,channels,bit_rate -of csv=p=0 "$base.$extension" >"$base.probe"
    echo "$recipe" >"$base.recipe"
}

# ---- MPEG program streams (MPEG-4 video and MP2 audio) with ffprobe's
# packets:
#   ps/<name>.vob      the stream
#   ps/<name>.packets  "codec_type,pts,pos,flags" of every packet, PTS as
#                      ffprobe reports them (continuous across a roll-over)
# program_stream <name> <size> <seconds> <extra options>...
program_stream() {
    name=$1 size=$2 seconds=$3
    base=$media/ps/$name
    recipe="$*"
    made "$base" "$recipe" vob packets && return 0
    rm -f "$base.recipe"
    shift 3
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t "$seconds" \
        -c:v mpeg4 -b:v 1M -g 12 -bf 0 -c:a mp2 "$@" -f vob "$base.vob"
    "$ffprobe" -v error -show_entries packet=codec_type,pts,pos,flags -of csv=p=0 "$base.vob" >"$base.packets"
    echo "$recipe" >"$base.recipe"
}

# ---- MPEG program streams as the recorder's chip makes them: MPEG-4 Part 2
# or MPEG-2 video and MP2 audio, with a program stream map inserted after
# the first system header (insert_psm.py), and ffmpeg's own cut of them:
#   ps/<name>.vob       the stream with its map
#   ps/<name>.packets   "codec_type,pts,size,flags" of every packet (ffprobe)
#   ps/<name>.video     the video elementary stream (-c copy, -f m4v or
#                       -f mpeg2video)
#   ps/<name>.audio     the audio frames (-c copy -f mp2)
# program_stream_mapped <name> <size> <picture rate> <mpeg4|mpeg2video>
#     <audio rate> <seconds> <extra options>...
program_stream_mapped() {
    name=$1 size=$2 rate=$3 codec=$4 audio_rate=$5 seconds=$6
    base=$media/ps/$name
    recipe="$* $psm_version"
    made "$base" "$recipe" vob packets video audio && return 0
    rm -f "$base.recipe"
    shift 6
    type=0x10 format=m4v
    [ "$codec" = mpeg2video ] && type=0x02 format=mpeg2video
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" \
        -f lavfi -i "sine=frequency=1000:sample_rate=$audio_rate" -t "$seconds" \
        -c:v "$codec" -b:v 4M -g 12 -bf 0 -c:a mp2 "$@" -f vob "$base.unmapped.vob"
    "$python" "$script_dir/insert_psm.py" "$base.unmapped.vob" "$base.vob" "$type"
    rm -f "$base.unmapped.vob"
    "$ffprobe" -v error -show_entries packet=codec_type,pts,size,flags -of csv=p=0 "$base.vob" >"$base.packets"
    "$ffmpeg" -nostdin -v error -y -i "$base.vob" -map 0:v -c copy -f "$format" "$base.video"
    "$ffmpeg" -nostdin -v error -y -i "$base.vob" -map 0:a -c copy -f mp2 "$base.audio"
    echo "$recipe" >"$base.recipe"
}

# ---- ffmpeg's decode of a mapped program stream's video (after its line
# below, whose recipe it follows):
#   ps/<name>.decode.framemd5  the MD5 of every decoded picture (planar
#                              4:2:0)
# ps_decoded <name>
ps_decoded() {
    name=$1
    stream=$media/ps/$name
    recipe="decoded $(cat "$stream.recipe")"
    made "$stream.decode" "$recipe" framemd5 && return 0
    rm -f "$stream.decode.recipe"
    "$ffmpeg" -nostdin -v error -y -threads 1 -i "$stream.vob" -map 0:v -f framemd5 -pix_fmt yuv420p \
        "$stream.decode.framemd5"
    echo "$recipe" >"$stream.decode.recipe"
}

# ---- G.726 ADPCM at 24 kbit/s, 8 kHz mono, packed least significant
# first, with ffmpeg's decode of it:
#   audio/<name>.g726   the codes (-c:a g726le -b:a 24k -f g726le)
#   audio/<name>.s16    ffmpeg's decode (-f s16le)
# audio_g726 <name> <lavfi source>
audio_g726() {
    name=$1 source=$2
    base=$media/audio/$name
    recipe="$*"
    made "$base" "$recipe" g726 s16 && return 0
    rm -f "$base.recipe"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "$source" -ar 8000 -ac 1 -c:a g726le -b:a 24k -f g726le "$base.g726"
    "$ffmpeg" -nostdin -v error -y -f g726le -code_size 3 -sample_rate 8000 -i "$base.g726" -f s16le "$base.s16"
    echo "$recipe" >"$base.recipe"
}

# ---- The Brantisk camera's program stream (brantisk_pack.py) from ffmpeg's
# pictures and G.726 audio, with ffmpeg's decode of the audio:
#   brantisk/<name>.brantisk  the packed stream, first PTS 90000
#   brantisk/<name>.m4v       the pictures (-f m4v, no B-pictures)
#   brantisk/<name>.g726      the audio (-c:a g726le -b:a 24k, 8 kHz mono)
#   brantisk/<name>.s16       ffmpeg's decode of the audio (-f s16le)
# brantisk_stream <name> <size> <pictures> <bit rate> <split> <audio source>
brantisk_stream() {
    name=$1 size=$2 pictures=$3 bitrate=$4 split=$5 source=$6
    base=$media/brantisk/$name
    recipe="$* $brantisk_version"
    made "$base" "$recipe" brantisk m4v g726 s16 && return 0
    rm -f "$base.recipe"
    encode "$base.m4v" "$size" "$pictures" -bf 0 -b:v "$bitrate"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "$source" -ar 8000 -ac 1 -c:a g726le -b:a 24k -f g726le "$base.g726"
    "$ffmpeg" -nostdin -v error -y -f g726le -code_size 3 -sample_rate 8000 -i "$base.g726" -f s16le "$base.s16"
    "$python" "$script_dir/brantisk_pack.py" "$base.m4v" "$base.g726" "$base.brantisk" "$split" 90000
    echo "$recipe" >"$base.recipe"
}

# ---- Fields and their weave of ffmpeg's moving test picture, in bgr0 (the
# renderer's GDI frames) or yuv420p (the Direct3D display's IYUV frames):
#   renderer/<name>.fields  ffmpeg's separatefields of the pictures, one field
#                           after another
#   renderer/<name>.woven   ffmpeg's weave (first field on even rows) of the
#                           same fields, two at a time
# fields_woven <name> <size> <pictures> <pixel format>
fields_woven() {
    name=$1 size=$2 pictures=$3 format=$4
    base=$media/renderer/$name
    recipe="$*"
    made "$base" "$recipe" fields woven && return 0
    rm -f "$base.recipe"
    source="testsrc2=size=$size:rate=25,format=$format"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "$source" -frames:v $((2 * pictures)) -vf separatefields \
        -f rawvideo "$base.fields"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "$source" -frames:v "$pictures" \
        -vf "separatefields,weave=first_field=top" -f rawvideo "$base.woven"
    echo "$recipe" >"$base.recipe"
}

# ---- One picture of ffmpeg's testsrc in yuv420p (the Direct3D display's
# IYUV frames): renderer/<name>.yuv, the Y, U and V planes in turn.
# yuv_picture <name> <size>
yuv_picture() {
    name=$1 size=$2
    base=$media/renderer/$name
    recipe="$*"
    made "$base" "$recipe" yuv && return 0
    rm -f "$base.recipe"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "testsrc=size=$size:rate=25" -frames:v 1 -pix_fmt yuv420p \
        -f rawvideo "$base.yuv"
    echo "$recipe" >"$base.recipe"
}

mkdir -p "$media/mpeg4" "$media/audio" "$media/ps" "$media/brantisk" "$media/renderer"

# Progressive CIF and interlaced 4CIF (field DCT and field motion, top field
# first), 40 and 30 pictures, each without and with B-pictures.
mpeg4_checked cif_progressive 352x288 40 -bf 0
mpeg4_checked cif_progressive_bframes 352x288 40 -bf 2
mpeg4_checked 4cif_interlaced 704x576 30 -bf 0 -vf setfield=tff -flags +ildct+ilme -top 1
mpeg4_checked 4cif_interlaced_bframes 704x576 30 -bf 2 -vf setfield=tff -flags +ildct+ilme -top 1

# GOPs of 25 pictures for the extractors, 60 pictures each: without and with
# B-pictures, the latter in closed GOPs so that every GOP begins with its
# intra picture in coding order too, as the recorder's streams do; no
# intra picture at scene changes (the GOP stays fixed).
mpeg4_checked cif_gop25 352x288 60 -bf 0 -g 25 -sc_threshold 1000000000
mpeg4_checked cif_gop25_bframes 352x288 60 -bf 2 -g 25 -flags +cgop -sc_threshold 1000000000

# Short ones without B-pictures for the host: 15 pictures of progressive
# CIF, 4 of interlaced 4CIF whose fields the host weaves back into frames.
mpeg4_decoded cif_progressive_short 352x288 15 -bf 0
mpeg4_decoded 4cif_interlaced_short 704x576 4 -bf 0 -vf setfield=tff -flags +ildct+ilme -top 1

# PCM from 8 kHz to 48 kHz, 16-bit and 8-bit, mono and stereo; lengths that
# end in a part of a frame.
audio_pcm s16_mono_8k 8000 1 s16le 0.73
audio_pcm s16_stereo_48k 48000 2 s16le 0.61
audio_pcm u8_mono_16k 16000 1 u8 0.55
audio_pcm u8_stereo_44k 44100 2 u8 0.47
audio_pcm s16_stereo_22k 22050 2 s16le 0.5

# Sizes for the video object layer parser: QCIF, NTSC D1 and a size that is
# no multiple of 16 (short, progressive).
mpeg4_checked qcif_progressive 176x144 24 -bf 0
mpeg4_checked ntsc_d1_progressive 720x480 12 -bf 0
mpeg4_checked odd_718x574_progressive 718x574 12 -bf 0

# MPEG-1 audio frames: layer II at 32, 44.1 and 48 kHz, layer III through
# LAME, mono and stereo, several bit rates.
audio_mpeg mp2_32k_mono_64k mp2 32000 1 64k 1
audio_mpeg mp2_44k_stereo_192k mp2 44100 2 192k 1
audio_mpeg mp2_48k_stereo_384k mp2 48000 2 384k 1
audio_mpeg mp2_48k_mono_96k mp2 48000 1 96k 1
audio_mpeg mp3_44k_stereo_128k libmp3lame 44100 2 128k 1
audio_mpeg mp3_48k_mono_64k libmp3lame 48000 1 64k 1
audio_mpeg mp3_32k_stereo_96k libmp3lame 32000 2 96k 1

# G.726 at 24 kbit/s: a tone, noise and silence, two seconds each.
audio_g726 g726_sine_1k "sine=frequency=1000:sample_rate=8000:duration=2"
audio_g726 g726_noise "anoisesrc=sample_rate=8000:duration=2:amplitude=0.3:seed=7"
audio_g726 g726_silence "anullsrc=r=8000:cl=mono:d=2"

# A program stream whose PTS starts 3.7 s before 2^33 ticks and rolls over.
program_stream rollover_cif 352x288 8 -output_ts_offset 95440

# The recorder's form, 4 Mbit/s without B-pictures: MPEG-4 in PAL 4CIF and
# NTSC at 30000/1001, MPEG-2 video, MP2 at 48, 44.1 and 32 kHz, and a PAL
# stream whose PTS rolls over 2^33.
program_stream_mapped pal_mpeg4_mp2_48k 704x576 25 mpeg4 48000 3
program_stream_mapped ntsc_mpeg4_mp2_44k 704x480 30000/1001 mpeg4 44100 3
program_stream_mapped pal_mpeg2_mp2_32k 704x576 25 mpeg2video 32000 3
program_stream_mapped rollover_pal_mpeg4 704x576 25 mpeg4 48000 6 -output_ts_offset 95441
# The translator's main stream is the PAL one, checked through the MPEG-4
# plug-in against ffmpeg's decode.
ps_decoded pal_mpeg4_mp2_48k

# The Brantisk camera's form: 704 x 576 at 2 Mbit/s, two seconds, pictures
# above 16 KB in two PES, a 1 kHz tone.
brantisk_stream pal_mpeg4_g726 704x576 50 2M 16384 "sine=frequency=1000:sample_rate=8000:duration=2"

# Two interlaced 4CIF pictures as fields and woven: the GDI display's weave
# and the Direct3D display's deinterlacer.
fields_woven 4cif_bgr0 704x576 2 bgr0
fields_woven 4cif_yuv420p 704x576 2 yuv420p
# One 4CIF picture for the Direct3D display's conversion.
yuv_picture 4cif_testsrc 704x576

rm -f "$media"/.made-*
touch "$stamp"
