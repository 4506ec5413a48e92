#!/usr/bin/env bash
# Builds everything and runs every test under Wine on virtual displays.
# Usage: scripts/test.sh [ctest arguments...]   (build folder: $VT_BUILD or ./build)
# The tests run as the 32-bit build, the product as built:
# - natively where the machine runs 32-bit code (build/ is then the 32-bit build);
# - else under user-mode emulation (qemu-i386 and the 32-bit Wine that scripts/setup.sh unpacks
#   into build-i686/emu, registered in the test run's own user namespace): the 64-bit build in build/
#   builds just the programs of the tests labelled "native" (sound output held to real time, the
#   fault type of a crash, the two Direct3D back-ends) and runs them in a native pass beside the
#   emulated one;
# - else (VT_EMULATE=0, emulation not possible here, or VT_SKIP_PRODUCT=1 while working on one
#   subsystem) as the 64-bit build, the 32-bit product compiled beside it unless VT_SKIP_PRODUCT=1.
# The two build folders are configured side by side (each builds its third-party libraries). Test
# programs run VT_TEST_JOBS at a time (default under emulation: the number of processors, else 1), each with a display and a
# Wine prefix of its own. Each phase's time is printed as it ends, and all of them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VT_BUILD:-$here/build}
product=${build}-i686
source "$here/scripts/arch.sh"

run_start=$(date +%s)
phase_start=$run_start
phase_times=()
# Ends the current phase: prints its time and keeps it for the summary.
phase_end() {
  local now
  now=$(date +%s)
  phase_times+=("$1 $((now - phase_start)) s")
  echo "phase: $1 took $((now - phase_start)) s"
  phase_start=$now
}
phase_summary() {
  local status=$?
  local IFS=','
  echo "phases: ${phase_times[*]}; total $(( $(date +%s) - run_start )) s"
  return $status
}
trap phase_summary EXIT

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
phase_end set-up

# Configures a build folder (which builds its third-party libraries the first time): Ninja for a new
# folder where it is installed, the generator it was made with otherwise. The output goes to
# FOLDER/configure.log; the third-party libraries' lines are shown.
configure() {
  local folder=$1
  shift
  local generator=()
  if [ ! -f "$folder/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  mkdir -p "$folder"
  if ! cmake -S "$here" -B "$folder" "${generator[@]}" "$@" >"$folder/configure.log" 2>&1; then
    cat "$folder/configure.log" >&2
    echo "configuring $folder failed" >&2
    return 1
  fi
  grep '^deps: ' "$folder/configure.log" || true
}
build_product=0
if [ "$VT_ARCH" != i686 ] && [ "${VT_SKIP_PRODUCT:-0}" != 1 ]; then build_product=1; fi
# Test programs are compiled in batches (a unity build) where a run builds all of them for its tests:
# each header is read once a batch. The 64-bit build of an emulated run and any VT_SKIP_PRODUCT=1 run
# compile each source alone, as a developer's build does.
unity=OFF
if [ $emulated = 0 ] && [ "${VT_SKIP_PRODUCT:-0}" != 1 ]; then unity=ON; fi
configure "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$VT_TOOLCHAIN" -DVT_UNITY_TESTS=$unity &
configure_build=$!
configured=0
if [ $build_product = 1 ]; then
  # Under emulation the native pass runs the Direct3D programs from build/: the product folder leaves
  # them out of its default build.
  configure "$product" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32-toolchain.cmake" -DVT_UNITY_TESTS=ON \
            -DVT_TEST_TIME_SCALE=$([ $emulated = 1 ] && echo 3 || echo 1) \
            -DVT_NATIVE_TESTS_ELSEWHERE=$([ $emulated = 1 ] && echo ON || echo OFF) || configured=1
fi
wait $configure_build || configured=1
[ $configured = 0 ] || exit 1
phase_end configure

# Under emulation the 64-bit build serves the native pass alone: just the programs it runs.
if [ $emulated = 1 ]; then
  cmake --build "$build" -j "$(nproc)" --target native_tests
else
  cmake --build "$build" -j "$(nproc)"
fi
phase_end "build $(basename "$build")"
if [ $build_product = 1 ]; then
  cmake --build "$product" -j "$(nproc)"
  phase_end "build $(basename "$product")"
fi

# With VT_TEST_SHUFFLE_SEEDS="S1 S2 ..." every program runs its tests in their own order first and then
# once per seed, in the order GoogleTest's --gtest_shuffle draws from that seed (scripts/own-prefix-run.sh).
orders=(own)
for seed in ${VT_TEST_SHUFFLE_SEEDS:-}; do orders+=("$seed"); done
status=0
# The emulated 32-bit pass runs as many programs at a time as the machine has processors (the emulated
# programs are bound by the processor: more at once only stretch each toward its time limit), then the
# native 64-bit pass runs its programs one at a time (the Direct3D programs keep Mesa's rasteriser threads
# busy; the sound device cases hold output to real time and must not share the machine). Each program has
# a display, a prefix and Wine services of its own; the native pass's lines are marked "[native]".
# A failed test fails its program, and so does a program that dies: nothing runs again.
[ $emulated = 0 ] || echo "32-bit pass (emulated): $product; native pass (64-bit): $build"
rm -f "$build/test-times.txt" "$product/test-times.txt"
for order in "${orders[@]}"; do
  if [ "$order" = own ]; then
    unset VT_TEST_SHUFFLE_SEED
    label=""
  else
    export VT_TEST_SHUFFLE_SEED=$order
    label=" (shuffled, seed $order)"
    echo "tests shuffled with seed $order"
  fi
  if [ $emulated = 0 ]; then
    VT_TEST_JOBS=${VT_TEST_JOBS:-1} VT_TEST_TIMES=$build/test-times.txt "$here/scripts/ctest-run.sh" "$build" "$@" ||
      status=$?
    phase_end "tests$label"
    continue
  fi
  VT_ARCH=i686 VT_TEST_JOBS=${VT_TEST_JOBS:-$(nproc)} VT_TEST_TIMES=$product/test-times.txt \
    "$here/scripts/emu-run.sh" "$product/emu" \
    "$here/scripts/ctest-run.sh" "$product" -LE '^native$' "$@" || status=$?
  phase_end "32-bit pass$label"
  VT_TEST_TIMES=$build/test-times.txt "$here/scripts/ctest-run.sh" "$build" -L '^native$' "$@" 2>&1 |
    sed -u 's/^/[native] /' || status=$?
  phase_end "native pass$label"
done
# Each program's wall time (scripts/own-prefix-run.sh).
for times in "$product/test-times.txt" "$build/test-times.txt"; do
  [ -f "$times" ] && sed "s|^|$(basename "$(dirname "$times")"): |" "$times"
done
exit $status
