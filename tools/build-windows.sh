#!/usr/bin/env bash
# Builds the Windows version on this Debian machine: tarvik.exe,
# tarvik-snap.exe, their resources, the installer and the portable zip, in
# build-windows/.
#
#   tools/build-windows.sh              everything
#   tools/build-windows.sh --deps-only  only the libraries (the cache below)
#   tools/build-windows.sh --tests      also the test programs (for Wine)
#   tools/build-windows.sh --packages-only   only the Debian packages and
#                                       the source entry (CI's install step)
#
# It runs no Windows program itself: tools/test-windows.sh does, through
# tools/wine-run.sh, whose prefixes name COM1 and every COM number used in
# HKLM\Software\Wine\Ports before Wine starts.
#
# The libraries the programs link (zlib, libpng, libjpeg, expat, nettle,
# wxWidgets, SQLite, and the header-only JSON and command-line ones)
# are built from Debian's own source packages for mingw-w64, static, into a
# cache outside the tree: ${XDG_CACHE_HOME:-~/.cache}/tarvik-windows/<key>,
# the key naming the source versions and this script's recipe. A second run
# finds them there and only builds the project. A library that joined later
# (SQLite) goes into the same prefix with a stamp naming its own source
# version, so adding or updating it does not rebuild the others (an hour
# on two cores).
# TARVIK_JOBS sets the parallel jobs (2 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

deps_only=0
packages_only=0
tests=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --deps-only) deps_only=1 ;;
    --tests) tests=ON ;;
    --packages-only) packages_only=1 ;;
    *) echo "usage: tools/build-windows.sh [--deps-only|--packages-only] [--tests]" >&2; exit 2 ;;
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
  wine wine64 nsis libgtest-dev googletest xvfb xdotool tcl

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

[ "$packages_only" -eq 1 ] && exit 0

# --- the libraries ---------------------------------------------------------
sources=(zlib libpng1.6 libjpeg-turbo expat nettle nlohmann-json3 cli11 wxwidgets3.2)
# Raise when the build steps below change: the cache key follows. The key
# also names the compiler and every source package's version, so a new
# Debian upload or another mingw-w64 rebuilds rather than reusing.
recipe=2
dscs=()
for s in "${sources[@]}"; do
  dsc=$(apt-get source --print-uris --only-source "$s" 2>/dev/null |
    grep -o "'[^']*\.dsc'" | tr -d "'" | head -n1)
  [ -n "$dsc" ] || { say "apt has no source package $s (is deb-src set up?)"; exit 1; }
  dscs+=("$(basename "$dsc")")
done
key=$(printf '%s\n' "recipe $recipe" "$CXX" "$($CXX -dumpfullversion)" "${dscs[@]}" |
  sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-windows/$key
prefix=$cache/prefix

# Prints the wall time of one step, for the CI log ("== step: N s").
timed() {
  local name=$1 t0
  shift
  t0=$(date +%s)
  "$@"
  echo "== $name: $(( $(date +%s) - t0 )) s" >&2
}

build_libraries() {
  say "building the libraries into $cache (${dscs[*]})"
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
  built() { [ -e "$cache/stamp-$1" ]; }
  stamp() { touch "$cache/stamp-$1"; }
  # One log per library: the libraries build side by side.
  run() {
    local log=$cache/build-$lib_name.log
    "$@" >>"$log" 2>&1 || { say "failed: $* (see $log)"; tail -n 30 "$log" >&2; return 1; }
  }
  cmake_dep() {
    local src=$1; shift
    run cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTARVIK_WINDOWS_DEPS="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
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
  lib_zlib() {
    local z c
    z=$(dir 'zlib-*')
    mkdir -p "$prefix/include" "$prefix/lib" "$z/build-win"
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
      inftrees trees uncompr zutil; do
      run $CC -O2 -I"$z" -c "$z/$c.c" -o "$z/build-win/$c.o" || return 1
    done
    run $host-ar rcs "$prefix/lib/libz.a" "$z"/build-win/*.o &&
      cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"
  }
  lib_libpng() { autotools_dep "$(dir 'libpng1.6-*')"; }
  lib_libjpeg() {
    cmake_dep "$(dir 'libjpeg-turbo-*')" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  }
  # expat static: users define XML_STATIC (wxWidgets below does). Without
  # DTDs: Debian's patches test XML_DTD as a number, which only its
  # autotools build defines so; the resource files have none.
  lib_expat() {
    cmake_dep "$(dir 'expat-*')/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
      -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_DTD=OFF
  }
  # SHA-256 is all the programs take from nettle: no public-key part (it
  # would need GMP), no assembler (no m4 step).
  lib_nettle() {
    autotools_dep "$(dir 'nettle-*')" --disable-public-key --disable-assembler --disable-documentation \
      --disable-openssl
  }
  lib_json() { cmake_dep "$(dir 'nlohmann-json3-*')" -DJSON_BuildTests=OFF -DJSON_Install=ON; }
  lib_cli11() {
    cmake_dep "$(dir 'cli11-*')" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
      -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF
  }
  # wxMSW, static, with the libraries above instead of its own copies, and
  # only what the programs link (wx-config --libs xrc,html,xml,core,base):
  # the make variables naming the net, adv and qa libraries and the wxrc
  # tool are emptied, so neither their build nor their install runs.
  # Precompiled headers: each of its several hundred files would otherwise
  # parse <windows.h> and the toolkit's headers anew, most of its build.
  lib_wx() {
    local wxsrc skip=()
    wxsrc=$(dir 'wxwidgets3.2-*')
    for l in net adv qa; do
      skip+=("__${l}lib___depname=" "__install_${l}lib___depname=")
    done
    skip+=(__wxrc___depname= __install_wxrc___depname=)
    mkdir -p "$wxsrc/build-win"
    (cd "$wxsrc/build-win" && run ../configure --host=$host --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
      --prefix="$prefix" --with-msw --disable-shared --enable-unicode --enable-pch \
      --with-zlib=sys --with-libpng=sys --with-libjpeg=sys --with-expat=sys --without-libtiff \
      --without-regex --without-opengl --disable-webview --disable-mediactrl --disable-stc \
      --disable-richtext --disable-ribbon --disable-propgrid --disable-aui --disable-debugreport \
      --disable-sockets --disable-protocols --disable-url --disable-fs_inet \
      --disable-debug_info CPPFLAGS="-I$prefix/include -DXML_STATIC" LDFLAGS="-L$prefix/lib" &&
      run make -j"$jobs" "${skip[@]}" && run make install "${skip[@]}")
  }
  # lib NAME: builds one library unless its stamp is there, timed.
  lib() {
    built "$1" && return 0
    lib_name=$1
    timed "windows library $1" "lib_$1" && stamp "$1"
  }

  # Side by side where nothing waits for another: configure scripts run one
  # process at a time, so two of them share the two cores well. libpng
  # needs zlib; wxWidgets' configure looks for zlib, libpng, libjpeg and
  # expat, so it starts when they are there, and nettle and the headers go
  # beside it.
  local failed=0 pids=()
  (lib zlib && lib libpng) & pids+=($!)
  (lib libjpeg && lib expat) & pids+=($!)
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ "$failed" -eq 0 ] || exit 1
  pids=()
  (lib nettle && lib json && lib cli11) & pids+=($!)
  lib wx || failed=1
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ "$failed" -eq 0 ] || exit 1
  echo "${dscs[*]}" >"$cache/done"
  cd "$root"
}

if [ -f "$cache/done" ]; then
  say "libraries from the cache: $cache"
else
  timed "windows libraries" build_libraries
fi

# SQLite, for the production line's records. Debian ships its whole source
# tree; the one-file build of the library is made from it by its own
# (native) tools, which need tclsh, and then compiled for Windows.
build_sqlite() {
  local dsc=$1 src log=$cache/build-sqlite3.log
  mkdir -p "$cache/src" "$prefix/include" "$prefix/lib"
  (cd "$cache/src" && rm -rf sqlite3-* && apt-get source -qq --only-source sqlite3 >/dev/null 2>&1) ||
    { say "apt-get source sqlite3 failed"; exit 1; }
  src=$(find "$cache/src" -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
  mkdir -p "$src/build-native"
  (cd "$src/build-native" && CC=gcc ../configure --disable-tcl --disable-readline >>"$log" 2>&1 &&
    make CC=gcc sqlite3.c >>"$log" 2>&1 &&
    $CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
      -c sqlite3.c -o sqlite3-win.o >>"$log" 2>&1 &&
    $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3-win.o &&
    cp sqlite3.h sqlite3ext.h "$prefix/include/") ||
    { say "failed: SQLite for Windows (see $log)"; tail -n 30 "$log" >&2; exit 1; }
  touch "$cache/stamp-$dsc"
}
sqlite_dsc=$(apt-get source --print-uris --only-source sqlite3 2>/dev/null |
  grep -o "'[^']*\.dsc'" | tr -d "'" | head -n1)
[ -n "$sqlite_dsc" ] || { say "apt has no source package sqlite3 (is deb-src set up?)"; exit 1; }
sqlite_dsc=$(basename "$sqlite_dsc")
if [ ! -e "$cache/stamp-$sqlite_dsc" ]; then
  timed "windows library sqlite3" build_sqlite "$sqlite_dsc"
fi
[ "$deps_only" -eq 1 ] && exit 0

# --- the programs -----------------------------------------------------------
programs_start=$(date +%s)
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTARVIK_WINDOWS_DEPS="$prefix" \
  -DTARVIK_TESTS="$tests" -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" >/dev/null
cmake --build build-windows -j"$jobs"
(cd build-windows && cpack >/dev/null) # the installer and the portable zip
. build-windows/windows-programs.sh
say "built: $win_tarvik, $win_snap, the installer $win_installer and the zip $win_zip"
echo "== windows programs and installer: $(( $(date +%s) - programs_start )) s" >&2
