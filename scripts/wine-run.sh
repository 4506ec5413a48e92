#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's private prefix (CMake's emulator).
# WINEPREFIX may be given; otherwise the prefix inside the build folder is used.
# A test program (its test sets VT_TEST_OWN_PREFIX=1) runs with a display and a Wine prefix of its own
# instead (scripts/own-prefix-run.sh): test programs side by side never see each other's windows,
# focus, prefix settings or Wine services.
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/arch.sh"
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEARCH=$VT_WINEARCH
export WINEDEBUG=${WINEDEBUG:--all}
if [ "${VT_TEST_OWN_PREFIX:-0}" = 1 ]; then
  exec "$here/scripts/own-prefix-run.sh" "$@"
fi
exec "$VT_WINE" "$@"
