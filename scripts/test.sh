#!/usr/bin/env bash
# Builds everything and runs every test under Wine on a virtual display.
# Usage: scripts/test.sh [ctest arguments...]   (build folder: $VT_BUILD or ./build)
# The tests run as the 32-bit build, the product as built:
# - natively where the machine runs 32-bit code (build/ is then the 32-bit build);
# - else under user-mode emulation (qemu-i386 and the 32-bit Wine that scripts/setup.sh unpacks
#   into build-i686/emu, registered in the test run's own user namespace): the 64-bit build in build/
#   keeps compiling, and runs the tests that need what emulation cannot give (those labelled
#   "native": sound output held to real time, the fault type of a crash) in a native pass after;
# - else (VT_EMULATE=0, emulation not possible here, or VT_SKIP_PRODUCT=1 while working on one
#   subsystem) as the 64-bit build, the 32-bit product compiled beside it unless VT_SKIP_PRODUCT=1.
# Under emulation the test programs run in VT_TEST_JOBS (default 2) parallel lanes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD:-$here/build}
product=${build}-i686
source "$here/scripts/arch.sh"
# Emulation is the default where the machine runs no 32-bit code (not with VT_SKIP_PRODUCT=1);
# VT_EMULATE=0 declines it.
if [ "${VT_SKIP_PRODUCT:-0}" = 1 ]; then export VT_EMULATE=0; else export VT_EMULATE=${VT_EMULATE:-1}; fi
"$here/scripts/setup.sh" "$build"
emulated=0
if [ "$VT_ARCH" != i686 ] && [ "${VT_SKIP_PRODUCT:-0}" != 1 ] && [ "$VT_EMULATE" = 1 ] &&
   [ -f "$product/emu/.vt-ready" ]; then
  emulated=1
fi
if [ "$VT_ARCH" = i686 ]; then
  echo "tests run as the 32-bit build"
elif [ $emulated = 1 ]; then
  echo "tests run as the 32-bit build (emulated: qemu-i386 in a user namespace of the test run);" \
       "the tests labelled native run as the 64-bit build"
elif /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "tests run as the 64-bit build (VT_ARCH=x86_64 chose it; this machine runs 32-bit code)"
elif [ "${VT_SKIP_PRODUCT:-0}" = 1 ]; then
  echo "tests run as the 64-bit build (VT_SKIP_PRODUCT=1): this machine runs no 32-bit code"
else
  if [ "$VT_EMULATE" = 1 ]; then
    echo "tests run as the 64-bit build: this machine runs no 32-bit code and cannot emulate it"
  else
    echo "tests run as the 64-bit build (VT_EMULATE=0): this machine runs no 32-bit code"
  fi
fi
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$VT_TOOLCHAIN" >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ "$VT_ARCH" != i686 ] && [ "${VT_SKIP_PRODUCT:-0}" != 1 ]; then
  cmake -S "$here" -B "$product" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32-toolchain.cmake" \
        -DVT_TEST_TIME_SCALE=$([ $emulated = 1 ] && echo 3 || echo 1) >/dev/null
  cmake --build "$product" -j "$(nproc)"
fi
if [ $emulated = 0 ]; then
  exec "$here/scripts/ctest-run.sh" "$build" "$@"
fi
status=0
echo "32-bit pass (emulated): $product"
# A program that fails under emulation runs once more: now and then an emulated program dies in the
# platform's own code under qemu (Wine's GStreamer glue aborting on a double free, seen once in five
# clean runs), which a native run never showed; a fault of ours fails both runs.
VT_ARCH=i686 "$here/scripts/emu-run.sh" "$product/emu" "$here/scripts/ctest-run.sh" "$product" \
  --parallel "${VT_TEST_JOBS:-2}" --repeat until-pass:2 -LE '^native$' "$@" || status=$?
echo "native pass (64-bit): $build"
"$here/scripts/ctest-run.sh" "$build" -L '^native$' "$@" || status=$?
exit $status
