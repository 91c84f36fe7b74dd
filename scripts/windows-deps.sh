#!/usr/bin/env bash
# Builds the Windows (mingw-w64) dependencies from Debian's own source packages, of the
# versions this Debian release ships: Crypto++, SQLite, CLI11 and GoogleTest, plus the
# picojson header. Nothing prebuilt is downloaded.
#
# Each dependency lands in its own folder outside the clone, named by its version, so a
# second run (or a second clone on the same machine) reuses it:
#   ${TK_WINDOWS_DEPS_CACHE:-~/.cache/tessik-windows-deps}/<name>-<version>/
# and the combined prefix the windows preset uses is written to
#   <cache>/prefix-<hash of the versions>/ (symlinked from build/windows-deps).
#
# The source lists are a private copy of this machine's Debian entries turned into
# deb-src lines; the machine's own apt configuration and lists are not touched.
#
# Two runs at once (two clones, two presets) take turns: the cache is locked for the
# whole run (flock on <cache>/.lock), waiting up to TK_WINDOWS_DEPS_LOCK_WAIT seconds
# (default 3600) for the other run.
set -eEuo pipefail
# A step that fails says which, instead of ending the run without a word.
trap 'echo "windows-deps: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
cache=${TK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessik-windows-deps}
jobs=${TK_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
mkdir -p "$cache"
lock_wait=${TK_WINDOWS_DEPS_LOCK_WAIT:-3600}
exec 9>>"$cache/.lock"
if ! flock -n 9; then
  echo "windows-deps: another run is building into $cache; waiting for it (up to $lock_wait s)"
  if ! flock -w "$lock_wait" 9; then
    trap - ERR
    echo "windows-deps: $cache is still locked by another run after $lock_wait s (its lock: $cache/.lock); run again when it has ended" >&2
    exit 1
  fi
fi

apt_dir=$cache/apt
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)"  # the private folders are the caller's own
  -o "APT::Get::List-Cleanup=0"
)

# The private deb-src list: the machine's entries for its own Debian release, with their
# signing keys, as source entries. Other repositories (vendors' own) are left out.
write_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    grep -E "^deb[[:space:]]+([^[:space:]]+[[:space:]]+)?[^[:space:]]+[[:space:]]+$codename([-/][^[:space:]]*)?[[:space:]]" "$file" \
      | sed 's/^deb\([[:space:]]\)/deb-src\1/' >>"$apt_dir/sources.list" || true
  done
  rm -f "$apt_dir/sources.list.d/"*.sources
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # One deb822 stanza per paragraph; keep those whose suites are this release's.
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && keep) printf "%s\n", stanza
        stanza = ""; keep = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { $0 = "Types: deb-src" }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i ~ ("^" codename "($|-)")) keep = 1 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  if ! grep -qs . "$apt_dir/sources.list" "$apt_dir/sources.list.d/"*.sources; then
    echo "windows-deps: this machine's apt configuration has no $codename entries to take source packages from" >&2
    exit 1
  fi
}

apt_updated=
apt_update() {
  [ -n "$apt_updated" ] && return 0
  write_source_list
  apt-get "${apt_opts[@]}" -qq update
  apt_updated=1
}

# The version of a source package that the private list offers.
source_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null \
    | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

# Unpacks source package $1 of version $2 into $3 (patches applied).
fetch_source() {
  local package=$1 version=$2 into=$3
  rm -rf "$into"
  mkdir -p "$into"
  (cd "$into" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >/dev/null)
}

# Finds the version of a Debian binary package installed here; the sources of that
# version are what the Linux build is built against.
installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null
}

build_cryptopp() {
  local version=$1 out=$2 work=$3
  fetch_source libcrypto++ "$version" "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  # The library alone, optimised, without the native test program.
  make -C "$src" -f GNUmakefile -j "$jobs" static \
    CXX="$cxx" AR="$host-ar" RANLIB="$host-ranlib" \
    CXXFLAGS="-DNDEBUG -O2 -pipe" >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; return 1; }
  mkdir -p "$out/include/cryptopp" "$out/lib/pkgconfig"
  cp "$src"/*.h "$out/include/cryptopp/"
  cp "$src/libcrypto++.a" "$out/lib/"  # Debian's name for the library
  cat >"$out/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$out
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: Crypto++
Description: Crypto++ built for Windows from Debian's source package
Version: ${version%%+*}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lcrypto++ -lws2_32
EOF
}

build_sqlite() {
  local version=$1 out=$2 work=$3
  fetch_source sqlite3 "$version" "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mkdir -p "$work/build" "$out/include" "$out/lib"
  # The amalgamation is generated by a native configure (its generators run here), then
  # compiled alone with the cross compiler, which picks the Windows OS layer itself.
  (cd "$work/build" && "$src/configure" --disable-tcl >"$work/build.log" 2>&1 \
     && make -j "$jobs" sqlite3.c >>"$work/build.log" 2>&1 \
     && "$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_COLUMN_METADATA \
       -DSQLITE_SECURE_DELETE -c sqlite3.c -o sqlite3.o \
     && "$host-ar" rcs "$out/lib/libsqlite3.a" sqlite3.o) \
    || { tail -n 40 "$work/build.log" >&2; return 1; }
  cp "$work/build/sqlite3.h" "$work/build/sqlite3ext.h" "$out/include/" 2>/dev/null \
    || cp "$work/build/sqlite3.h" "$out/include/"
}

# CLI11 is header-only: its headers and its CMake package files.
build_cli11() {
  local version=$1 out=$2 work=$3
  fetch_source cli11 "$version" "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX="$out" \
    -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
    -DCLI11_PRECOMPILED=OFF >"$work/build.log" 2>&1 \
    && cmake --install "$work/build" >>"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; return 1; }
}

# GoogleTest and GoogleMock from the sources Debian's googletest package installs.
build_googletest() {
  local version=$1 out=$2 work=$3
  rm -rf "$work"
  mkdir -p "$work"
  cmake -S /usr/src/googletest -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -Dgtest_disable_pthreads=OFF >"$work/build.log" 2>&1 \
    && cmake --build "$work" -j "$jobs" >>"$work/build.log" 2>&1 \
    && cmake --install "$work" >>"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; return 1; }
}

build_picojson() {
  local version=$1 out=$2 work=$3
  mkdir -p "$out/include"
  cp /usr/include/picojson.h "$out/include/"
}

# dependency name, Debian package whose version names the cache folder, builder.
deps=(
  "cryptopp libcrypto++-dev build_cryptopp source:libcrypto++"
  "sqlite libsqlite3-dev build_sqlite source:sqlite3"
  "cli11 libcli11-dev build_cli11 source:cli11"
  "googletest googletest build_googletest"
  "picojson picojson-dev build_picojson"
)

folders=()
for entry in "${deps[@]}"; do
  read -r name package builder source <<<"$entry"
  version=$(installed_version "$package")
  if [ -z "$version" ]; then
    echo "windows-deps: $package is not installed (scripts/packages.sh installs it)" >&2
    exit 1
  fi
  folder=$cache/$name-$version
  folders+=("$folder")
  if [ -f "$folder.complete" ]; then
    echo "windows-deps: $name $version (cached)"
    continue
  fi
  if [ -n "${source:-}" ]; then
    apt_update
    offered=$(source_version "${source#source:}")
    if [ "$offered" != "$version" ]; then
      echo "windows-deps: the source of ${source#source:} $version is not offered (found '${offered:-none}')" >&2
      exit 1
    fi
  fi
  echo "windows-deps: building $name $version"
  work=$cache/work/$name
  rm -rf "$folder"
  if ! "$builder" "$version" "$folder" "$work"; then
    echo "windows-deps: building $name $version failed; its files are in $work" >&2
    exit 1
  fi
  touch "$folder.complete"
  rm -rf "$work"
done

# One prefix for CMake: links to every dependency's files, keyed by the versions.
key=$(printf '%s\n' "${folders[@]}" | sha256sum | cut -c1-12)
prefix=$cache/prefix-$key
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for folder in "${folders[@]}"; do
    cp -rs "$folder/." "$prefix/"
  done
  # The pkg-config file names its own folder; point it at the prefix.
  sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix/lib/pkgconfig/libcrypto++.pc"
  rm -f "$prefix/.complete"
  touch "$prefix/.complete"
fi
mkdir -p build
ln -sfn "$prefix" build/windows-deps
echo "windows-deps: prefix $prefix"
