#!/usr/bin/env bash
# check_installed_copy.sh CHECK (--build BUILD_DIR | --root ROOT) [--forbid PATH]...
# Uses an installed copy as an application developer would. --build installs BUILD_DIR
# into a fresh temporary prefix first; --root takes a tree where Debian packages were
# unpacked (ROOT/usr). CHECK is one of:
#   layout        only tessik.h and korvex.h as headers, versioned sonames, no PATH of
#                 the build machine in the package files, headers that compile alone
#   find_package  the installed examples and a korvex program built with find_package
#   pkg-config    the same built with pkg-config
# The programs built run against tessik-sim on loopback (and the installed tessikctl).
# CC, CFLAGS and LDFLAGS are those of the build (the sanitizer presets need theirs).
set -euo pipefail
check=$1
shift
build="" root="" forbidden=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2 ;;
    --root) root=$2 ;;
    --forbid) forbidden+=("$2") ;;
    *) echo "check_installed_copy.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
cc=${CC:-cc}
read -r -a cflags <<<"${CFLAGS:-}"
read -r -a ldflags <<<"${LDFLAGS:-}"

source "$(dirname "$0")/../../scripts/background.sh" tessik-installed

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ -n "$build" ]; then
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install did not succeed"
  }
elif [ -n "$root" ]; then
  prefix=$root/usr
else
  fail "give --build BUILD_DIR or --root ROOT"
fi

libdir=$(dirname "$(find "$prefix" -name 'libtessik.so' -print -quit)")
[ -f "$libdir/libtessik.so" ] || fail "no libtessik.so under $prefix"
pcdir=$libdir/pkgconfig
examples=$prefix/share/doc/tessik/examples
if [ -n "$root" ]; then
  # Unpacked into ROOT, not installed: the .pc files name /usr, and the libraries carry no
  # run path (they belong in a system folder), so the loader is told where they are.
  export PKG_CONFIG_SYSROOT_DIR=$root
  export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
fi
export PKG_CONFIG_LIBDIR=$pcdir

soname() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}

check_layout() {
  local headers
  headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
  [ "$headers" = "./korvex.h ./tessik.h " ] || fail "installed headers are $headers"
  local library version major
  for library in tessik korvex; do
    version=$(sed -n 's/^Version: //p' "$pcdir/$library.pc")
    major=${version%%.*}
    [ "$(soname "$libdir/lib$library.so")" = "lib$library.so.$major" ] \
      || fail "lib$library.so has soname $(soname "$libdir/lib$library.so"), not lib$library.so.$major"
    [ -f "$libdir/lib$library.so.$version" ] || fail "no lib$library.so.$version"
    grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/$library/${library}ConfigVersion.cmake" \
      || fail "${library}ConfigVersion.cmake does not say $version"
  done
  local path
  for path in "${forbidden[@]}"; do
    if grep -rlF "$path" "$libdir/cmake" "$pcdir"; then
      fail "the files above name $path, which an installed copy cannot rely on"
    fi
  done
  # Each header on its own, as C and as C++, with every warning an error.
  local header
  for header in tessik.h korvex.h; do
    printf '#include <%s>\nint main(void) { return 0; }\n' "$header" >"$work/alone.c"
    "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -c "$work/alone.c" \
      -o "$work/alone.o" || fail "$header does not compile alone as C"
    c++ -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
      -c "$work/alone.c" -o "$work/alone.o" || fail "$header does not compile alone as C++"
  done
  grep -q "define TESSIK_VERSION \"$(sed -n 's/^Version: //p' "$pcdir/tessik.pc")\"" \
    "$prefix/include/tessik.h" || fail "tessik.h does not carry the package's version"
}

# A program of the bridge library alone: a message and the protocol version need no server.
write_korvex_program() {
  cat >"$work/korvex_check.c" <<'EOF'
#include <stdio.h>
#include <korvex.h>
int main(void) {
    korvex_version_t last = korvex_get_last_protocol_version();
    printf("%u: %s\n", (unsigned)last.major, korvex_get_err_expl(KORVEX_ERR_DEVICE_NOT_OPENED));
    return 0;
}
EOF
}

build_with_find_package() {
  cmake -S "$examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${CFLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" >"$work/examples.log" 2>&1 \
    && cmake --build "$work/examples" >>"$work/examples.log" 2>&1 \
    || { cat "$work/examples.log" >&2; fail "the installed examples do not build with find_package"; }
  mkdir -p "$work/korvex"
  write_korvex_program
  mv "$work/korvex_check.c" "$work/korvex/"
  cat >"$work/korvex/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(korvex_check C)
find_package(korvex 1 REQUIRED)
add_executable(korvex_check korvex_check.c)
target_link_libraries(korvex_check PRIVATE korvex::korvex)
EOF
  cmake -S "$work/korvex" -B "$work/korvex/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${CFLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" >"$work/korvex.log" 2>&1 \
    && cmake --build "$work/korvex/build" >>"$work/korvex.log" 2>&1 \
    || { cat "$work/korvex.log" >&2; fail "a korvex program does not build with find_package"; }
  read_status=$work/examples/read_status
  copy_profile=$work/examples/copy_profile
  korvex_check=$work/korvex/build/korvex_check
}

build_with_pkg_config() {
  local name flags
  mkdir -p "$work/pc"
  # As a user of a prefix outside the loader's folders links: with a run path to it.
  # libtessik finds libkorvex beside itself, at link and at run time.
  [ -n "$root" ] || ldflags+=("-Wl,-rpath,$libdir")
  for name in read_status copy_profile; do
    read -r -a flags <<<"$(pkg-config --cflags --libs tessik)"
    "$cc" -std=c99 "${cflags[@]}" "$examples/$name.c" -o "$work/pc/$name" "${ldflags[@]}" \
      "${flags[@]}" || fail "$name does not build with pkg-config tessik"
  done
  write_korvex_program
  read -r -a flags <<<"$(pkg-config --cflags --libs korvex)"
  "$cc" -std=c11 "${cflags[@]}" "$work/korvex_check.c" -o "$work/pc/korvex_check" \
    "${ldflags[@]}" "${flags[@]}" || fail "a korvex program does not build with pkg-config korvex"
  read_status=$work/pc/read_status
  copy_profile=$work/pc/copy_profile
  korvex_check=$work/pc/korvex_check
}

# Starts the installed tessik-sim on a free loopback port; sets sim_uri.
start_sim() {
  start_ready "sim${#pids[@]}" "$prefix/bin/tessik-sim" --udp 127.0.0.1:0 \
    || fail "the installed tessik-sim did not start"
  sim_uri=$started_uri
}

run_programs() {
  local output
  output=$("$korvex_check") || fail "korvex_check failed"
  [ "$output" = "3: Server tells that the device cannot be opened." ] \
    || fail "korvex_check printed: $output"
  if [ ! -x "$prefix/bin/tessik-sim" ]; then
    echo "no tools installed: the examples are built, not run"
    return 0
  fi
  start_sim
  local from=$sim_uri
  start_sim
  local to=$sim_uri
  output=$("$read_status" "$from") || fail "read_status $from failed: $output"
  grep -q '^Text1: TESSIK-SIM$' <<<"$output" || fail "read_status printed: $output"
  grep -q '^status ' <<<"$output" || fail "read_status printed no status: $output"

  local profile='{"adc_gain": {"GainValues": [7,9]}, "calibration_settings": {"Reserved": [1,2,3,4]}}'
  "$prefix/bin/tessikctl" "$from" profile set - <<<"$profile" >/dev/null || fail "tessikctl profile set failed"
  "$copy_profile" "$from" "$to" >/dev/null || fail "copy_profile $from $to failed"
  output=$("$prefix/bin/tessikctl" "$to" --json profile get) || fail "tessikctl profile get failed"
  local compact=${output//[[:space:]]/}
  [[ $compact == *'"GainValues":[7,9]'* && $compact == *'"Reserved":[1,2,3,4]'* ]] \
    || fail "copy_profile did not copy the profile: $output"
}

case "$check" in
  layout) check_layout ;;
  find_package) build_with_find_package; run_programs ;;
  pkg-config) build_with_pkg_config; run_programs ;;
  *) fail "unknown check $check" ;;
esac
echo "installed copy ($check): ok"
