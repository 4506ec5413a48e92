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
# A program that fails or dies fails: nothing runs again. Its GoogleTest report tells a program that
# Wine's services killed after every test had passed (scripts/wine-end.sh).
report=$work/report.xml
"$VT_WINE" "$@" "${order[@]}" --gtest_output="xml:Z:$report" </dev/null
vt_test_result $? "$report"
status=$?
# With VT_TEST_TIMES naming a file (scripts/test.sh), the program's wall time is added to it.
if [ -n "${VT_TEST_TIMES:-}" ]; then
  echo "$(basename "$PWD") $(( $(date +%s) - started )) s" >>"$VT_TEST_TIMES"
fi
exit $status
