#!/usr/bin/env bash
# Runs ctest in one build folder under Wine, VT_TEST_JOBS programs at a time (default 1). Each test
# program makes its own display and its own copy of the folder's prefix (scripts/own-prefix-run.sh);
# the folder's prefix itself keeps its Wine services running here, on a private virtual display that
# the tests with a prefix of their own (the sound device runs) use (scripts/xvfb-env.sh). Called by
# scripts/test.sh, once per pass.
# Usage: scripts/ctest-run.sh BUILD_FOLDER [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
shift
source "$here/scripts/arch.sh"
export WINEPREFIX=$build/wineprefix VT_FORCE_XVFB=1
# Mesa's software rasteriser (Direct3D under Wine) starts a thread for each processor of the machine,
# also where this run may use fewer of them (taskset, a container's share): as many as it may use.
export LP_NUM_THREADS=${LP_NUM_THREADS:-$(nproc)}
source "$here/scripts/xvfb-env.sh"
# A program that ctest cut off at its time limit had no time to stop its prefix's Wine services (they
# live apart from it): they are stopped, and its prefix removed, when the run ends (and any left by an
# earlier run that was cut off, when it starts).
stop_own_prefixes() {
  local prefix
  for prefix in "$WINEPREFIX"-own/run.*/prefix; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$(dirname "$prefix")"
  done
}
stop_own_prefixes
trap 'stop_own_prefixes; vt_cleanup' EXIT
cd "$build"
ctest --output-on-failure --parallel "${VT_TEST_JOBS:-1}" "$@"
