#!/usr/bin/env bash
# Builds the third-party libraries that the library links statically from Debian's source packages,
# cross-compiled with the mingw-w64 toolchain of one architecture into a prefix inside the build
# folder (BUILD/deps: include/, lib/, lib/pkgconfig/). What is built already is skipped.
# Usage: scripts/deps.sh BUILD_FOLDER i686|x86_64
# Adding a library is one line of the table below (in build order: a library comes after those it
# needs, which its line names). Libraries that do not need each other build side by side, up to
# VT_DEPS_JOBS at a time (default: the number of processors), each with a log of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
arch=${2:?architecture (i686 or x86_64)}
host=$arch-w64-mingw32
prefix=$build/deps
work=$build/deps-work

# source package | version | the libraries of this table built before it | configure arguments (besides
# host, prefix, static only), or CMake -D arguments for a source that has CMakeLists.txt and no configure
# script | optionally the folders of a configure tree to make and install (default: all of it) |
# optionally variables given to its make and make install. zlib is the toolchain's (libz-mingw-w64-dev in
# /usr/HOST). libtheora: only lib and include, since the Debian tarball leaves out a file its doc folder's
# rules need. libpng: its library alone, without its tools and test programs.
libraries=(
  "libogg        | 1.3.5-3          | | "
  "libvorbis     | 1.3.7-1          | libogg | --disable-docs --disable-examples --disable-oggtest"
  "libtheora     | 1.1.1+dfsg.1-16.1+deb12u1 | libogg | --disable-encode --disable-examples --disable-spec --disable-oggtest --disable-vorbistest --disable-sdltest | lib include"
  "opus          | 1.3.1-3          | | --disable-doc --disable-extra-programs --disable-stack-protector"
  "opusfile      | 0.12-4           | libogg opus | --disable-http --disable-doc --disable-examples"
  "libpng1.6     | 1.6.39-2+deb12u5 | | | | bin_PROGRAMS= check_PROGRAMS="
  "libjpeg-turbo | 1:2.1.5-2        | | -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON"
  "tiff          | 4.5.0-6+deb12u4  | | -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-docs=OFF -Dtiff-contrib=OFF -Dcxx=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=OFF"
)
jobs=${VT_DEPS_JOBS:-$(nproc)}
# Configure scripts and the libtool they write run under dash where it is installed: they start
# thousands of small shell commands, and dash starts them in about half the time bash takes.
shell=/bin/sh
[ -x /bin/dash ] && shell=/bin/dash

sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo

# apt-get source needs a deb-src twin of the machine's Debian source; added once. Both architectures'
# runs (scripts/test.sh configures the two build folders side by side) and the libraries of one run
# fetch under one lock, so that only one of them adds the entries and updates the package lists.
apt_lock=${TMPDIR:-/tmp}/vantrel-deps-apt.lock
ensure_source_list() {
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local list=/etc/apt/sources.list.d/debian.sources
    echo "deps: adding the deb-src entries of $list" >&2
    sed -n 's/^Types: deb$/Types: deb-src/p; /^Types:/!p' "$list" | $sudo tee /etc/apt/sources.list.d/vantrel-src.sources >/dev/null
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q >&2
  fi
}

# Fetches NAME=VERSION's files into the download folder (once) and unpacks the original tarball into
# a fresh source folder; prints that folder.
unpack() {
  local name=$1 version=$2
  local upstream=${version%-*}
  upstream=${upstream#*:}
  local download=$work/download
  mkdir -p "$download"
  if ! ls "$download/${name}_${upstream}.orig.tar."* >/dev/null 2>&1; then
    (flock 9
     ensure_source_list
     cd "$download" && apt-get source -q --download-only "$name=$version" >&2) 9>"$apt_lock"
  fi
  local tarball
  tarball=$(ls "$download/${name}_${upstream}.orig.tar."* | head -n1)
  local source=$work/$arch/$name
  rm -rf "$source"
  mkdir -p "$source"
  tar -xf "$tarball" -C "$source" --strip-components=1
  echo "$source"
}

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
mkdir -p "$prefix/stamps"

# Builds one library of the table (its fields) into the prefix; its output goes to its log.
build_library() {
  local name=$1 version=$2 arguments=$3 folders=$4 make_arguments=$5
  local stamp=$prefix/stamps/$name
  local start
  start=$(date +%s)
  local source
  source=$(unpack "$name" "$version")
  if [ -f "$source/CMakeLists.txt" ] && [ ! -f "$source/configure" ]; then
    (cmake -S "$source" -B "$source/build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$arch" \
       -DCMAKE_C_COMPILER="$host-gcc-posix" -DCMAKE_CXX_COMPILER="$host-g++-posix" \
       -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_C_FLAGS="-O2 -msse2 -mfpmath=sse" -DCMAKE_INSTALL_PREFIX="$prefix" \
       -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" $arguments >"$source.log" 2>&1 &&
     cmake --build "$source/build" -j"$(nproc)" >>"$source.log" 2>&1 &&
     cmake --install "$source/build" >>"$source.log" 2>&1)
  else
    (cd "$source" && CONFIG_SHELL=$shell $shell ./configure -q --host="$host" --prefix="$prefix" \
        --enable-static --disable-shared CC="$host-gcc-posix" CFLAGS="-O2 -msse2 -mfpmath=sse" \
        CPPFLAGS="-I$prefix/include -D_FORTIFY_SOURCE=0" LDFLAGS="-L$prefix/lib" $arguments >"$source.log" 2>&1 &&
     for folder in $folders; do
       make -C "$folder" -j"$(nproc)" $make_arguments >>"$source.log" 2>&1 &&
         make -C "$folder" install $make_arguments >>"$source.log" 2>&1 || exit 1
     done)
  fi || { echo "deps: $name failed; see $source.log" >&2; tail -n 30 "$source.log" >&2; return 1; }
  rm -rf "$source"
  echo "$version $arguments${make_arguments:+ $make_arguments}" >"$stamp"
  echo "deps: $name done in $(( $(date +%s) - start )) s"
}

# The libraries still to build, with what each needs; each starts once those are built, up to $jobs
# at a time. A failure lets the running ones end and fails the run.
declare -A pending_needs=() pending_line=() running=()
for line in "${libraries[@]}"; do
  IFS='|' read -r name version needs arguments folders make_arguments <<<"$line"
  name=$(echo $name); version=$(echo $version); arguments=$(echo $arguments); make_arguments=$(echo $make_arguments)
  stamp=$prefix/stamps/$name
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version $arguments${make_arguments:+ $make_arguments}" ]; then
    continue
  fi
  pending_needs[$name]=$(echo $needs)
  pending_line[$name]=$line
done
failed=0
while [ ${#pending_needs[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  if [ $failed = 0 ]; then
    for name in "${!pending_needs[@]}"; do
      [ ${#running[@]} -lt "$jobs" ] || break
      ready=1
      for need in ${pending_needs[$name]}; do
        if [ -n "${pending_needs[$need]+pending}" ] || [ -n "${running[$need]+running}" ]; then ready=0; fi
      done
      [ $ready = 1 ] || continue
      IFS='|' read -r _ version _ arguments folders make_arguments <<<"${pending_line[$name]}"
      version=$(echo $version); arguments=$(echo $arguments); folders=$(echo $folders)
      make_arguments=$(echo $make_arguments)
      echo "deps: building $name $version for $host"
      build_library "$name" "$version" "$arguments" "${folders:-.}" "$make_arguments" &
      running[$name]=$!
      unset "pending_needs[$name]"
    done
  elif [ ${#running[@]} = 0 ]; then
    break
  fi
  [ ${#running[@]} -gt 0 ] || { echo "deps: the table names a library it does not hold" >&2; exit 1; }
  wait -n || true
  for name in "${!running[@]}"; do
    if ! kill -0 "${running[$name]}" 2>/dev/null; then
      wait "${running[$name]}" || failed=1
      unset "running[$name]"
    fi
  done
done
exit $failed
