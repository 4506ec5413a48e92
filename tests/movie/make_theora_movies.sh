#!/usr/bin/env bash
# Makes the movie tests' movies with Debian's ffmpeg (libtheora, libvorbis, libvpx, Motion JPEG, raw).
# Usage: make_theora_movies.sh OUTPUT_FOLDER
#        make_theora_movies.sh OUTPUT_FOLDER bench      (the benchmark's 1280 x 720 movie)
#        make_theora_movies.sh OUTPUT_FOLDER platform   (the platform players' movies: the same pictures
#            in codings the system's players decode, one they do not, and a file that is no movie)
#        make_theora_movies.sh OUTPUT_FOLDER checks     (small movies of odd sizes and frame rates in every
#            coding, each with ffmpeg's decode of it as BGRA frames, NAME.bgra, the colour reference)
#        make_theora_movies.sh OUTPUT_FOLDER all        (the Theora, platform and checks sets side by side in
#            OUTPUT_FOLDER/theora, /platform and /checks; the test run makes them before the movie tests)
# Every picture carries its frame number in 8 x 8 luma blocks, one bit per block, row by row from the
# top left (bit 0 first, 8 blocks a row): white (235) for 1, black (16) for 0, grey chroma. Blocks of
# the coder's own size and the two extremes of luma survive the compression.
set -euo pipefail
out=$(realpath -m "$1")
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# lavfi source of SIZE, RATE and SECONDS with the numbered blocks, in pixel format FORMAT.
numbered() {
  echo "nullsrc=s=$1:r=$2:d=$3,format=$4,geq=lum='if(mod(floor(N/pow(2,floor(X/8)+8*floor(Y/8))),2),235,16)':cb=128:cr=128"
}
if [ "${2:-}" = all ]; then
  # The three sets at once, each into its own folder.
  pids=()
  for set in theora platform checks; do
    "$0" "$out/$set" $([ $set = theora ] || echo $set) & pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  exit $status
fi
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"
if [ "${2:-}" = platform ]; then
  # 50 frames at 25 a second: Motion JPEG in AVI, with PCM sound and without.
  ff -f lavfi -i "$(numbered 64x48 25 2 yuvj420p)" -c:v mjpeg -q:v 2 counted.avi
  ff -f lavfi -i "$(numbered 64x48 25 2 yuvj420p)" -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=2" \
     -c:v mjpeg -q:v 2 -c:a pcm_s16le sound.avi
  # VP8 in WebM and Theora in Ogg, 30 frames.
  ff -f lavfi -i "$(numbered 64x48 25 1.2 yuv420p)" -c:v libvpx -b:v 1M -crf 4 counted.webm
  ff -f lavfi -i "$(numbered 64x48 25 1.2 yuv420p)" -c:v libtheora -q:v 10 -g 12 counted.ogv
  # MPEG-1 video in an MPEG program stream: no decoder for it here.
  ff -f lavfi -i "$(numbered 64x48 25 1 yuv420p)" -c:v mpeg1video -f mpeg counted.mpg
  # Bytes that are no movie, under a movie's name.
  head -c 4096 /dev/urandom > noise.avi
elif [ "${2:-}" = checks ]; then
  # 8 frames each. The number is in the top row of 8 x 8 blocks (as many bits as the width holds),
  # grey chroma there; below it smooth colours: luma from black (16) at the left to white (235) at the
  # right, blue-difference growing downwards, red-difference falling to the right (chroma rows count
  # in the chroma plane's own rows: 4 of them cover the 8 luma rows of the number). Each movie comes with
  # ffmpeg's decode of it: the decoded planes as they are (NAME.yuv, 4:2:0; the tests turn them into
  # colours by BT.601 with each chroma sample for its 2 x 2 pixels), or BGRA frames for raw RGB.
  picture() {  # WIDTH HEIGHT RATE FORMAT
    echo "nullsrc=s=$1x$2:r=$3,trim=end_frame=8,format=$4,geq=lum='if(lt(Y,8),if(lt(X,8*floor(W/8)),if(mod(floor(N/pow(2,floor(X/8))),2),235,16),128),16+219*X/(W-1))':cb='if(lt(Y,4),128,70+116*(Y-4)/(H-4))':cr='if(lt(Y,4),128,186-116*X/W)'"
  }
  # The same in full chroma whose colours stay the same over each 2 x 2 block (they survive 4:2:0).
  blocky_picture() {  # WIDTH HEIGHT RATE
    echo "nullsrc=s=$1x$2:r=$3,trim=end_frame=8,format=yuv444p,geq=lum='if(lt(Y,8),if(lt(X,8*floor(W/8)),if(mod(floor(N/pow(2,floor(X/8))),2),235,16),128),16+219*X/(W-1))':cb='if(lt(Y,8),128,70+116*(2*floor(Y/2)-8)/(H-8))':cr='if(lt(Y,8),128,186-116*2*floor(X/2)/W)'"
  }
  # The same number row over chroma that changes sharply every few samples, across and down (the luma a
  # plain ramp): a picture that takes a neighbour's chroma sample shows it at every change.
  edged_picture() {  # WIDTH HEIGHT RATE
    echo "nullsrc=s=$1x$2:r=$3,trim=end_frame=8,format=yuv420p,geq=lum='if(lt(Y,8),if(lt(X,8*floor(W/8)),if(mod(floor(N/pow(2,floor(X/8))),2),235,16),128),16+219*X/(W-1))':cb='if(lt(Y,4),128,if(mod(floor(X/3)+floor(Y/5),2),50,200))':cr='if(lt(Y,4),128,if(mod(floor(X/5)+floor(Y/3),2),60,190))'"
  }
  reference() { ff -i "$1" -f rawvideo -pix_fmt "$3" "$2"; }
  # Theora of a coded 336 x 192 frame; the tests give it a 321 x 181 picture at (8, 4) in its header, and
  # the sharp-chroma one pictures at odd places.
  ff -f lavfi -i "$(picture 336 192 24 yuv420p)" -c:v libtheora -q:v 10 theora336.ogv
  reference theora336.ogv theora336.yuv yuv420p
  ff -f lavfi -i "$(edged_picture 336 192 24)" -c:v libtheora -q:v 10 theora_edged336.ogv
  reference theora_edged336.ogv theora_edged336.yuv yuv420p
  ff -f lavfi -i "$(picture 34 18 30000/1001 yuv420p)" -c:v libtheora -q:v 10 theora34.ogv
  reference theora34.ogv theora34.yuv yuv420p
  # VP8 of an odd size; Motion JPEG (full range) and raw RGB in AVI.
  ff -f lavfi -i "$(picture 321 181 24 yuv420p)" -c:v libvpx -b:v 2M -crf 4 vp8_321.webm
  reference vp8_321.webm vp8_321.yuv yuv420p
  ff -f lavfi -i "$(picture 321 181 30000/1001 yuv420p)" -c:v libvpx -b:v 2M -crf 4 vp8_321_ntsc.webm
  reference vp8_321_ntsc.webm vp8_321_ntsc.yuv yuv420p
  ff -f lavfi -i "$(picture 34 18 30000/1001 yuvj420p)" -c:v mjpeg -q:v 2 mjpeg34.avi
  reference mjpeg34.avi mjpeg34.yuv yuvj420p
  ff -f lavfi -i "$(blocky_picture 34 18 24)" -pix_fmt bgr24 -c:v rawvideo raw34.avi
  reference raw34.avi raw34.bgra bgra
elif [ "${2:-}" = bench ]; then
  # Ten seconds of 30 frames a second with moving detail everywhere (the kind of picture a movie has).
  ff -f lavfi -i "testsrc2=s=1280x720:r=30:d=10" -c:v libtheora -q:v 7 -g 60 bench720.ogv
else
  # 50 frames at 25 a second with two seconds of a 1 kHz tone; key frames every 12.
  ff -f lavfi -i "$(numbered 64x48 25 2 yuv420p)" -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" \
     -c:v libtheora -q:v 10 -g 12 -c:a libvorbis -q:a 4 counted.ogv
  # 40 frames, no sound.
  ff -f lavfi -i "$(numbered 64x48 25 1.6 yuv420p)" -c:v libtheora -q:v 10 -g 12 silent.ogv
  # The audio stream first, the picture second.
  ff -f lavfi -i "$(numbered 64x48 20 1 yuv420p)" -f lavfi -i "sine=frequency=500:sample_rate=22050:duration=1" \
     -map 1:a -map 0:v -c:v libtheora -q:v 10 -g 8 -c:a libvorbis audiofirst.ogv
  # 15 frames of picture under six seconds of sound.
  ff -f lavfi -i "$(numbered 64x48 25 0.6 yuv420p)" -f lavfi -i "sine=frequency=700:sample_rate=44100:duration=6" \
     -c:v libtheora -q:v 10 -g 12 -c:a libvorbis longsound.ogv
  # A visible size that is no multiple of the coder's 16: 100 x 60 pictures in 112 x 64 frames.
  ff -f lavfi -i "$(numbered 100x60 25 1 yuv420p)" -c:v libtheora -q:v 10 -g 12 oddsize.ogv
  # The other two pixel formats.
  ff -f lavfi -i "$(numbered 64x48 25 1 yuv444p)" -c:v libtheora -q:v 10 -g 12 full444.ogv
  ff -f lavfi -i "$(numbered 64x48 25 1 yuv422p)" -c:v libtheora -q:v 10 -g 12 half422.ogv
  # 1,100 frames of one page each (past the index tables' first 1,000 entries), key frames every 250;
  # the number in two rows of blocks.
  ff -f lavfi -i "nullsrc=s=64x16:r=50,trim=end_frame=1100,format=yuv420p,geq=lum='if(mod(floor(N/pow(2,floor(X/8)+8*floor(Y/8))),2),235,16)':cb=128:cr=128" \
     -c:v libtheora -q:v 10 -g 250 -page_duration 1 long.ogv
  # 8 frames: a looping movie shorter than the decoder's stock of 20.
  ff -f lavfi -i "$(numbered 64x48 25 0.32 yuv420p)" -c:v libtheora -q:v 10 -g 4 short.ogv
  # An Ogg file with sound only.
  ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" -c:a libvorbis soundonly.ogg
fi
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
