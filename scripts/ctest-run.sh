#!/usr/bin/env bash
# Runs ctest in one build folder under Wine on a private virtual display, with that folder's prefix
# and Wine services running (scripts/xvfb-env.sh). Called by scripts/test.sh, once per pass.
# Usage: scripts/ctest-run.sh BUILD_FOLDER [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
shift
source "$here/scripts/arch.sh"
export WINEPREFIX=$build/wineprefix VT_FORCE_XVFB=1
source "$here/scripts/xvfb-env.sh"
cd "$build"
ctest --output-on-failure "$@"
