#!/usr/bin/env bash
# Builds the third-party libraries that the library links statically from Debian's source packages,
# cross-compiled with the mingw-w64 toolchain of one architecture into a prefix inside the build
# folder (BUILD/deps: include/, lib/). Skipped when that prefix was built from the same packages by
# the same build rules.
# Usage: scripts/deps.sh BUILD_FOLDER i686|x86_64
# The packages are fetched with apt-get source and unpacked; one CMake project of ours
# (cmake/deps/, a file per package) compiles the sources each library needs into its static archive,
# all libraries in one configure and one parallel build. Adding a library is a line of the table
# below and a file cmake/deps/PACKAGE.cmake.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
arch=${2:?architecture (i686 or x86_64)}
host=$arch-w64-mingw32
prefix=$build/deps
work=$build/deps-work
case $arch in
  i686) toolchain=$here/cmake/mingw32-toolchain.cmake ;;
  x86_64) toolchain=$here/cmake/mingw64-toolchain.cmake ;;
  *) echo "deps: unknown architecture $arch" >&2; exit 1 ;;
esac

# Source package and version. zlib is the toolchain's (libz-mingw-w64-dev in /usr/HOST).
libraries=(
  "libogg        1.3.5-3"
  "libvorbis     1.3.7-1"
  "libtheora     1.1.1+dfsg.1-16.1+deb12u1"
  "opus          1.3.1-3"
  "opusfile      0.12-4"
  "libpng1.6     1.6.39-2+deb12u5"
  "libjpeg-turbo 1:2.1.5-2"
  "tiff          4.5.0-6+deb12u4"
)

# What the prefix was built from: the packages and the build rules (this script, cmake/deps, the
# toolchain file). The prefix is rebuilt whole when any of it changes.
stamp=$prefix/stamp
wanted=$(printf '%s\n' "${libraries[@]}" | tr -s ' '
         cd "$here" && sha256sum scripts/deps.sh cmake/deps/* "${toolchain#"$here"/}" cmake/mingw-toolchain.cmake)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
start=$(date +%s)
packages=()
for line in "${libraries[@]}"; do
  read -r name version <<<"$line"
  packages+=("$name")
  echo "deps: building $name $version for $host"
done

sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo

# apt-get source needs a deb-src twin of the machine's Debian source; added once. Both architectures'
# runs (scripts/test.sh configures the two build folders side by side) fetch under one lock, so that
# only one of them adds the entries and updates the package lists.
apt_lock=${TMPDIR:-/tmp}/vantrel-deps-apt.lock
ensure_source_list() {
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local list=/etc/apt/sources.list.d/debian.sources
    echo "deps: adding the deb-src entries of $list" >&2
    sed -n 's/^Types: deb$/Types: deb-src/p; /^Types:/!p' "$list" | $sudo tee /etc/apt/sources.list.d/vantrel-src.sources >/dev/null
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q >&2
  fi
}

# The original tarball of NAME=VERSION in the download folder (kept between builds), if there.
download=$work/download
tarball() {
  local upstream=${2%-*}
  upstream=${upstream#*:}
  ls "$download/${1}_${upstream}.orig.tar."* 2>/dev/null | head -n1 || true
}

# Fetches the packages not downloaded yet, in one apt-get run, then unpacks each original tarball
# into a fresh source folder (side by side).
mkdir -p "$download"
missing=()
for line in "${libraries[@]}"; do
  read -r name version <<<"$line"
  [ -n "$(tarball "$name" "$version")" ] || missing+=("$name=$version")
done
if [ ${#missing[@]} -gt 0 ]; then
  (flock 9
   ensure_source_list
   cd "$download" && apt-get source -q --download-only "${missing[@]}" >&2) 9>"$apt_lock"
fi
sources=$work/$arch
log=$work/$arch.log
rm -rf "$sources" "$prefix"
mkdir -p "$sources"
unpacking=()
for line in "${libraries[@]}"; do
  read -r name version <<<"$line"
  file=$(tarball "$name" "$version")
  [ -n "$file" ] || { echo "deps: apt-get source gave no original tarball of $name $version" >&2; exit 1; }
  mkdir -p "$sources/$name"
  tar -xf "$file" -C "$sources/$name" --strip-components=1 &
  unpacking+=($!)
done
for job in "${unpacking[@]}"; do
  wait "$job" || { echo "deps: unpacking the source packages failed" >&2; exit 1; }
done

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
packages_list=$(IFS=';'; echo "${packages[*]}")
if ! { cmake -S "$here/cmake/deps" -B "$sources/build" "${generator[@]}" \
         -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
         -DVT_DEPS_SOURCES="$sources" -DVT_DEPS_PACKAGES="$packages_list" &&
       cmake --build "$sources/build" -j"$(nproc)" &&
       cmake --install "$sources/build"; } >"$log" 2>&1; then
  echo "deps: building the libraries for $host failed; see $log" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
rm -rf "$sources"
echo "$wanted" >"$stamp"
echo "deps: the libraries for $host done in $(( $(date +%s) - start )) s"
