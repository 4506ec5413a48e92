#!/usr/bin/env bash
# The platform's own floor of sound output beside the library's output, in one sitting
# (bench_sound_floor): each set-up with 0, 3 and 6 busy threads in the program, first one program
# alone and then four at once. Every program runs through tests/sound/device-run.sh in a folder of its
# own (so four programs have four prefixes, four Wine services and four capture files). Each line
# carries the machine's load average when the run began.
# Usage: bench/sound-floor.sh BUILD_FOLDER [SECONDS]   (the build folder holds bench_sound_floor.exe)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-3}
program=$build/bench_sound_floor.exe
setups=("floor timer 0 plain" "floor timer 45 plain" "floor event 0 plain" "floor event 20 plain" "floor event 20 mmcss"
        "ours loop" "ours stream" "ours end")
# Runs the program with the arguments in the numbered folder; prints its figures line.
run() {
  local folder=$build/sound-floor-$1
  shift
  mkdir -p "$folder"
  (cd "$folder" && "$here/tests/sound/device-run.sh" "$folder" "$program" "$@" 2>/dev/null | tail -1)
}
for busy in 0 3 6; do
  for setup in "${setups[@]}"; do
    read -r -a words <<<"$setup"
    if [ "${words[0]}" = floor ]; then
      args=(floor "${words[1]}" "${words[2]}" "${words[3]}" "$busy" "$seconds")
    else
      args=(ours "${words[1]}" "$busy" "$seconds")
    fi
    echo "1 program (load $(cut -d' ' -f1-3 /proc/loadavg)): $(run 1 "${args[@]}")"
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    for i in 1 2 3 4; do run "$i" "${args[@]}" >"$build/sound-floor-$i.out" & done
    wait
    for i in 1 2 3 4; do echo "4 programs (load $load), #$i: $(cat "$build/sound-floor-$i.out")"; done
  done
done
