#!/usr/bin/env bash
# Runs one Windows program (a test program) under Wine with a virtual display and a Wine prefix of its
# own: a copy of WINEPREFIX (the build's test prefix) with its own Wine services, removed at the end.
# Test programs that run side by side (ctest --parallel) then never share a window, the focus, a
# setting they change in the prefix for a while (its DPI, the choice of xinput1_4.dll), or Wine's
# services, and any of them may click into its windows and read them back from the screen.
# The prefix's system DLLs (drive_c/windows/system32 and syswow64, only read) are hard links to the
# template's; every other file is copied.
# Usage (through scripts/wine-run.sh, with WINEPREFIX set): own-prefix-run.sh PROGRAM [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/arch.sh"
template=$(cd "${WINEPREFIX:?the template prefix}" && pwd)
mkdir -p "$template-own"
work=$(mktemp -d "$template-own/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
own=$work/prefix
mkdir -p "$own"
linked=()
for folder in drive_c/windows/system32 drive_c/windows/syswow64; do
  [ -d "$template/$folder" ] && linked+=("./$folder")
done
(cd "$template" && find . -type d -print0) | (cd "$own" && xargs -0 -r mkdir -p)
(cd "$template" && find . -path ./drive_c/windows/system32 -prune -o -path ./drive_c/windows/syswow64 -prune -o \
                    ! -type d -print0 | xargs -0 -r cp -a --parents -t "$own")
[ ${#linked[@]} = 0 ] || (cd "$template" && find "${linked[@]}" ! -type d -print0 | xargs -0 -r cp -al --parents -t "$own")
export WINEPREFIX=$own VT_FORCE_XVFB=1
source "$here/scripts/xvfb-env.sh"
trap 'vt_cleanup; rm -rf "$work"' EXIT
set +e
started=$(date +%s)
# With VT_TEST_SHUFFLE_SEED=N (scripts/test.sh, VT_TEST_SHUFFLE_SEEDS) the program runs its tests in
# the order GoogleTest draws from seed N.
order=()
if [ -n "${VT_TEST_SHUFFLE_SEED:-}" ]; then
  order=(--gtest_shuffle "--gtest_random_seed=$VT_TEST_SHUFFLE_SEED")
fi
# With VT_TEST_RERUN_PLATFORM_CRASH=1 (scripts/test.sh sets it for the emulated pass) a program that
# dies inside the platform's own code runs once more, whole, and says so: now and then an emulated
# program dies there (Wine's GStreamer glue aborting on a double free in its Unix half, which the
# emulator reports as an uncaught signal; or a fault at an address outside the program's own image),
# which a native run never showed. A failed test never runs again, and neither does a program that
# died in its own code. While the program runs, its fault lines reach ctest with the word that fails
# a test (see vt_test_fault_output) in lower case; they are printed again as they were unless the
# program is run once more.
output=$work/output report=$work/report.xml
fault_lines='wine: Unhandled|Unhandled page fault|Unhandled stack overflow|Unhandled illegal instruction|qemu: uncaught target signal'
# The output goes through a file, never a pipe of ours: a Wine service the program starts keeps the
# descriptors it inherits, and a pipe would stay open as long as the service lives.
run_program() {
  if [ "${VT_TEST_RERUN_PLATFORM_CRASH:-0}" = 1 ]; then
    local pid
    rm -f "$report"
    "$VT_WINE" "$@" "${order[@]}" --gtest_output="xml:Z:$report" >"$output" 2>&1 </dev/null &
    pid=$!
    tail -n +1 -s 0.2 --pid=$pid -f "$output" | sed -u 's/Unhandled/unhandled/g'
    wait $pid
    return
  fi
  "$VT_WINE" "$@" "${order[@]}"
}
# The first and last address of the program's own image (its PE header's image base and size).
image_range() {
  local file=$1 header magic base size
  header=$(od -An -tu4 -j60 -N4 "$file" | tr -d ' ')
  magic=$(od -An -tx2 -j$((header + 24)) -N2 "$file" | tr -d ' ')
  size=$(od -An -tu4 -j$((header + 24 + 56)) -N4 "$file" | tr -d ' ')
  if [ "$magic" = 20b ]; then
    base=$(od -An -tu8 -j$((header + 24 + 24)) -N8 "$file" | tr -d ' ')
  else
    base=$(od -An -tu4 -j$((header + 24 + 28)) -N4 "$file" | tr -d ' ')
  fi
  echo "$base $((base + size))"
}
# Prints why the run's death lies in the platform's own code, or nothing.
platform_death() {
  local program=$1 line address range
  [ -s "$output" ] || return 0
  grep -q '^\[  FAILED  \]' "$output" && return 0
  line=$(grep -m1 'qemu: uncaught target signal' "$output") && { echo "$line"; return 0; }
  line=$(grep -m1 -E 'Unhandled .* at address [0-9A-Fa-f]+' "$output") || return 0
  address=$(sed -E 's/.* at address ([0-9A-Fa-f]+).*/\1/' <<<"$line")
  [ -f "$program" ] || program=$program.exe
  [ -f "$program" ] || return 0
  read -r -a range <<<"$(image_range "$program")"
  if (( 16#$address < range[0] || 16#$address >= range[1] )); then echo "$line"; fi
}
run_program "$@"
vt_test_result $? "$report"
status=$?
if [ $status != 0 ] && [ "${VT_TEST_RERUN_PLATFORM_CRASH:-0}" = 1 ]; then
  death=$(platform_death "$1")
  if [ -n "$death" ]; then
    echo "own-prefix-run: the program died in the platform's own code (${death//Unhandled/unhandled});" \
         "it runs once more, whole"
    run_program "$@"
    vt_test_result $? "$report"
    status=$?
  fi
  if [ $status != 0 ]; then grep -E "$fault_lines" "$output"; fi
fi
# With VT_TEST_TIMES naming a file (scripts/test.sh), the program's wall time is added to it.
if [ -n "${VT_TEST_TIMES:-}" ]; then
  echo "$(basename "$PWD") $(( $(date +%s) - started )) s" >>"$VT_TEST_TIMES"
fi
exit $status
