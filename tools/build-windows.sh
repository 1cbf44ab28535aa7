#!/usr/bin/env bash
# Builds the Windows version on this Debian machine: tarvik.exe,
# tarvik-snap.exe, their resources and the installer, in build-windows/.
#
#   tools/build-windows.sh              everything
#   tools/build-windows.sh --deps-only  only the libraries (the cache below)
#   tools/build-windows.sh --tests      also the test programs (for Wine)
#
# It runs no Windows program itself: tools/test-windows.sh does, through
# tools/wine-run.sh, whose prefixes name COM1 and every COM number used in
# HKLM\Software\Wine\Ports before Wine starts.
#
# The libraries the programs link (zlib, libpng, libjpeg, expat, nettle,
# wxWidgets, and the header-only JSON and command-line ones)
# are built from Debian's own source packages for mingw-w64, static, into a
# cache outside the tree: ${XDG_CACHE_HOME:-~/.cache}/tarvik-windows/<key>,
# the key naming the source versions and this script's recipe. A second run
# finds them there and only builds the project.
# TARVIK_JOBS sets the parallel jobs (2 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

deps_only=0
tests=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --deps-only) deps_only=1 ;;
    --tests) tests=ON ;;
    *) echo "usage: tools/build-windows.sh [--deps-only] [--tests]" >&2; exit 2 ;;
  esac
  shift
done
jobs=${TARVIK_JOBS:-2}
host=x86_64-w64-mingw32
# The posix thread model: std::thread and std::mutex need it in this GCC.
export CC=$host-gcc-posix CXX=$host-g++-posix

say() { echo "tools/build-windows.sh: $*" >&2; }

# --- packages -------------------------------------------------------------
bash tools/install-deps.sh build-essential cmake ninja-build pkg-config dpkg-dev \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
  wine wine64 nsis libgtest-dev googletest xvfb xdotool

# Debian's source packages: an apt entry like the machine's main archive
# one (its first entry), with Types: deb-src, written once. Not the security
# archive's: its mirror here does not serve sources, and a newer version
# there would hide the main archive's.
src_list=/etc/apt/sources.list.d/tarvik-deb-src.sources
if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  say "adding Debian's source packages to apt ($src_list)"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  awk '/^Types: deb$/ { on = 1 } on && /^$/ { exit } on' /etc/apt/sources.list.d/debian.sources |
    sed 's/^Types: deb$/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
fi

# --- the libraries ---------------------------------------------------------
sources=(zlib libpng1.6 libjpeg-turbo expat nettle nlohmann-json3 cli11 wxwidgets3.2)
recipe=1 # raise when the build steps below change: the cache key follows
dscs=()
for s in "${sources[@]}"; do
  dsc=$(apt-get source --print-uris --only-source "$s" 2>/dev/null |
    grep -o "'[^']*\.dsc'" | tr -d "'" | head -n1)
  [ -n "$dsc" ] || { say "apt has no source package $s (is deb-src set up?)"; exit 1; }
  dscs+=("$(basename "$dsc")")
done
key=$(printf '%s\n' "recipe $recipe" "$CXX" "${dscs[@]}" | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-windows/$key
prefix=$cache/prefix

if [ -f "$cache/done" ]; then
  say "libraries from the cache: $cache"
else
  say "building the libraries into $cache (${dscs[*]})"
  start=$(date +%s)
  # Each library once built leaves a stamp: a run that was stopped goes on
  # where it ended.
  mkdir -p "$cache/src" "$prefix"
  cd "$cache/src"
  for s in "${sources[@]}"; do
    [ -n "$(find "$cache/src" -maxdepth 1 -type d -name "$s-*" -print -quit)" ] && continue
    apt-get source -qq --only-source "$s" >/dev/null 2>&1 ||
      { say "apt-get source $s failed"; apt-get source --only-source "$s"; exit 1; }
  done
  dir() { find "$cache/src" -maxdepth 1 -type d -name "$1" | head -n1; }
  log=$cache/build.log
  run() { "$@" >>"$log" 2>&1 || { say "failed: $* (see $log)"; tail -n 30 "$log" >&2; exit 1; }; }
  cmake_dep() {
    local src=$1; shift
    run cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTARVIK_WINDOWS_DEPS="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    run cmake --build "$src/build-win" -j"$jobs" --target install
  }
  autotools_dep() {
    local src=$1; shift
    # Debian's patches leave configure.ac newer than what was made from it;
    # the generated files are up to date (no autotools needed here).
    (cd "$src" && touch aclocal.m4 && touch configure config.h.in Makefile.in 2>/dev/null || true
      [ -e "$src/stamp-h.in" ] && touch "$src/stamp-h.in" || true)
    (cd "$src" && run ./configure --host=$host --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
      --prefix="$prefix" --disable-shared --enable-static \
      CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$@" &&
      run make -j"$jobs" && run make install)
  }

  # zlib: Debian's tree has no Windows makefile, and its CMake build names
  # the static library its own way; the library is its C files, compiled.
  built() { [ -e "$cache/stamp-$1" ]; }
  stamp() { touch "$cache/stamp-$1"; }
  z=$(dir 'zlib-*')
  built zlib || {
  mkdir -p "$prefix/include" "$prefix/lib" "$z/build-win"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    run $CC -O2 -I"$z" -c "$z/$c.c" -o "$z/build-win/$c.o"
  done
  run $host-ar rcs "$prefix/lib/libz.a" "$z"/build-win/*.o
  cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"
  stamp zlib; }
  built libpng || { autotools_dep "$(dir 'libpng1.6-*')" && stamp libpng; }
  built libjpeg || {
    cmake_dep "$(dir 'libjpeg-turbo-*')" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    stamp libjpeg; }
  # expat static: users define XML_STATIC (wxWidgets below does). Without
  # DTDs: Debian's patches test XML_DTD as a number, which only its
  # autotools build defines so; the resource files have none.
  built expat || {
    cmake_dep "$(dir 'expat-*')/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
      -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_DTD=OFF
    stamp expat; }
  # SHA-256 is all the programs take from nettle: no public-key part (it
  # would need GMP), no assembler (no m4 step).
  built nettle || {
    autotools_dep "$(dir 'nettle-*')" --disable-public-key --disable-assembler --disable-documentation \
      --disable-openssl
    stamp nettle; }
  built json || { cmake_dep "$(dir 'nlohmann-json3-*')" -DJSON_BuildTests=OFF -DJSON_Install=ON && stamp json; }
  built cli11 || {
    cmake_dep "$(dir 'cli11-*')" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
      -DCLI11_PRECOMPILED=OFF
    stamp cli11; }
  # wxMSW, static, with the libraries above instead of its own copies, and
  # without the parts the programs do not use.
  wxsrc=$(dir 'wxwidgets3.2-*')
  built wx || {
  mkdir -p "$wxsrc/build-win"
  (cd "$wxsrc/build-win" && run ../configure --host=$host --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
    --prefix="$prefix" --with-msw --disable-shared --enable-unicode \
    --with-zlib=sys --with-libpng=sys --with-libjpeg=sys --with-expat=sys --without-libtiff \
    --without-regex --without-opengl --disable-webview --disable-mediactrl --disable-stc \
    --disable-richtext --disable-ribbon --disable-propgrid --disable-aui --disable-precomp-headers \
    --disable-debug_info CPPFLAGS="-I$prefix/include -DXML_STATIC" LDFLAGS="-L$prefix/lib" &&
    run make -j"$jobs" && run make install)
  stamp wx; }
  say "libraries built in $(( $(date +%s) - start )) s"
  echo "${dscs[*]}" >"$cache/done"
  cd "$root"
fi
[ "$deps_only" -eq 1 ] && exit 0

# --- the programs -----------------------------------------------------------
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTARVIK_WINDOWS_DEPS="$prefix" \
  -DTARVIK_TESTS="$tests" -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" >/dev/null
cmake --build build-windows -j"$jobs"
(cd build-windows && cpack -G NSIS >/dev/null)
. build-windows/windows-programs.sh
say "built: $win_tarvik, $win_snap and the installer $win_installer"
