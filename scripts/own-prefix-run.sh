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
# With VT_TEST_RERUN_FAILED=1 (scripts/test.sh sets it for the emulated pass, where the platform now
# and then fails a test that passes on its own) the tests that failed run once more, alone; the program
# passes when they pass then. A program that ended without its report (a crash) is left to ctest.
report=$work/report.xml
if [ "${VT_TEST_RERUN_FAILED:-0}" = 1 ]; then
  "$VT_WINE" "$@" --gtest_output="xml:Z:$report"
else
  "$VT_WINE" "$@"
fi
status=$?
if [ $status != 0 ] && [ "${VT_TEST_RERUN_FAILED:-0}" = 1 ] && [ -s "$report" ]; then
  failed=$(awk '
    /<testcase / {
      name = $0; sub(/.* name="/, "", name); sub(/".*/, "", name)
      suite = $0; sub(/.* classname="/, "", suite); sub(/".*/, "", suite)
      current = ($0 ~ /\/>[[:space:]]*$/) ? "" : suite "." name
    }
    /<failure / && current != "" { failed[current] = 1 }
    END { for (test in failed) printf "%s:", test }' "$report")
  if [ -n "$failed" ]; then
    echo "own-prefix-run: the tests that failed run once more: ${failed%:}"
    "$VT_WINE" "$@" --gtest_filter="${failed%:}"
    status=$?
  fi
fi
# With VT_TEST_TIMES naming a file (scripts/test.sh), the program's wall time is added to it.
if [ -n "${VT_TEST_TIMES:-}" ]; then
  echo "$(basename "$PWD") $(( $(date +%s) - started )) s" >>"$VT_TEST_TIMES"
fi
exit $status
