#!/usr/bin/env bash
# Builds the two libraries alone in build/libraries, with CLI11, GoogleTest and benchmark
# switched off (so that needing one fails). Then builds the Debian packages (libtessik0,
# libkorvex1, libtessik-dev, tessik-tools, ovra-server, python3-tessik) in build/package
# (a Release build for /usr with Debian's hardening flags, no tests) and checks them: the
# files of each package, its control fields, lintian (any error or warning fails),
# `dpkg --dry-run --install`, the installed-copy checks (tests/install/check_installed_copy.sh)
# on the packages unpacked into a scratch root and, as root, install, upgrade from the
# previous build's packages, remove and purge in a scratch copy of this machine
# (tests/install/check_package_lifecycle.sh), which changes nothing on the machine.
# Usage: scripts/package.sh [CMAKE-ARGUMENT...]   (for example -DQUORL_PREDEFINED_KEYS=...)
# The .deb files stay in build/package, the previous run's in build/package/previous.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages "${TK_PACKAGES_LIBRARIES[@]}" "${TK_PACKAGES_TOOLS[@]}" \
  "${TK_PACKAGES_MANPAGES[@]}" "${TK_PACKAGES_PACKAGING[@]}"

jobs=${TK_JOBS:-$(nproc)}
no_test_packages=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
echo "== the libraries alone (build/libraries)"
cmake -S . -B build/libraries -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK_WERROR=ON \
  -DTK_BUILD_TOOLS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  "${no_test_packages[@]}" "$@" >/dev/null
cmake --build build/libraries -j "$jobs"

echo "== the Debian packages (build/package)"
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF -DTK_WERROR=ON "${no_test_packages[@]}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
mkdir -p "$build/previous"
if compgen -G "$build/*.deb" >/dev/null; then
  rm -f "$build"/previous/*.deb
  mv "$build"/*.deb "$build/previous/"
fi
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
packages=(libtessik0 libkorvex1 libtessik-dev tessik-tools ovra-server python3-tessik)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$build/${package}_${version}_${arch}.deb
  [ "$package" != python3-tessik ] || deb[$package]=$build/${package}_${version}_all.deb
  [ -f "${deb[$package]}" ] || fail "cpack made no ${deb[$package]}"
done

# The files of each package, against what belongs in it.
files() {
  dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort
}
expect_only() {
  local package=$1 pattern=$2 stray
  stray=$(files "${deb[$package]}" | grep -vE "$pattern" || true)
  [ -z "$stray" ] || fail "$package holds files that belong elsewhere: $stray"
}
lib=/usr/lib/$multiarch
docs() {
  echo "/usr/share/doc/$1/(copyright|changelog\.gz)"
}
expect_only libtessik0 "^($lib/libtessik\.so\.0(\.[0-9]+)*|$(docs libtessik0))$"
expect_only libkorvex1 "^($lib/libkorvex\.so\.1(\.[0-9]+)*|$(docs libkorvex1))$"
expect_only libtessik-dev "^(/usr/include/(tessik|korvex)\.h|$lib/lib(tessik|korvex)\.so|$lib/cmake/(tessik|korvex)/.*\.cmake|$lib/pkgconfig/(tessik|korvex)\.pc|/usr/share/doc/tessik/.*|$(docs libtessik-dev))$"
tool_files() {
  echo "/usr/bin/($1)|/usr/share/man/man1/($1)\.1\.gz|/usr/share/doc/tessik/($1)\.md|/usr/share/bash-completion/completions/($1)"
}
expect_only tessik-tools "^($(tool_files 'tessikctl|tessik-sim|quorl-keys')|$(docs tessik-tools))$"
expect_only ovra-server "^($(tool_files ovra-server)|/lib/systemd/system/ovra-server\.service|/etc/ovra-server/config\.json|$(docs ovra-server))$"
expect_only python3-tessik "^(/usr/lib/python3/dist-packages/tessik/[a-z_]+\.py|$(docs python3-tessik))$"
for tool in tessikctl tessik-sim ovra-server quorl-keys; do
  package=tessik-tools
  [ "$tool" != ovra-server ] || package=ovra-server
  for file in "/usr/bin/$tool" "/usr/share/man/man1/$tool.1.gz" \
    "/usr/share/bash-completion/completions/$tool"; do
    files "${deb[$package]}" | grep -qx "$file" || fail "$package has no $file"
  done
done
for package in "${packages[@]}"; do
  for file in copyright changelog.gz; do
    files "${deb[$package]}" | grep -qx "/usr/share/doc/$package/$file" || fail "$package has no $file"
  done
done
[ "$(sed -n '1s/^tessik (\([^)]*\)).*/\1/p' cmake/package/changelog)" = "$version" ] ||
  fail "cmake/package/changelog does not start with version $version"

# Control fields: each library's package names its soname in shlibs and symbols, lets
# programs built against this version run on any later one, and leaves ldconfig to
# dpkg's trigger; the development package depends on exactly this version of both.
field() {
  dpkg-deb --field "$1" "$2"
}
for soname in libtessik.so.0 libkorvex.so.1; do
  library=${soname%.so.*}
  package=$library${soname##*.so.}
  rm -rf "$work/control"
  dpkg-deb --control "${deb[$package]}" "$work/control"
  grep -qxE "$library ${soname##*.so.} $package \(>= $version\)" "$work/control/shlibs" \
    || fail "$package's shlibs do not name $soname: $(cat "$work/control/shlibs" 2>&1)"
  head -1 "$work/control/symbols" | grep -qx "$soname $package #MINVER#" \
    || fail "$package's symbols file does not start with $soname"
  grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "$package has no ldconfig trigger"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$script" ] || fail "$package has a $script, which a library package needs not"
  done
done
for package in libtessik-dev tessik-tools; do
  for library in libtessik0 libkorvex1; do
    field "${deb[$package]}" Depends | grep -qF "$library (= $version)" \
      || fail "$package does not depend on $library (= $version): $(field "${deb[$package]}" Depends)"
  done
done
field "${deb[libkorvex1]}" Depends | grep -q 'libcrypto++' || fail "libkorvex1 does not depend on Crypto++"
field "${deb[python3-tessik]}" Architecture | grep -qx all || fail "python3-tessik is not Architecture: all"

# Debian policy, as lintian reads it: any error or warning fails.
if ! (cd "$build" && lintian --fail-on error,warning "${deb[@]##*/}") >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors or warnings (above)"
fi
echo "lintian: no errors or warnings"

# Would they install here? dpkg checks dependencies and conflicts and changes nothing
# (but wants root even for that).
if [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run --install "${deb[@]}" >"$work/dry-run.log" 2>&1 \
    || { cat "$work/dry-run.log" >&2; fail "dpkg --dry-run --install refuses the packages"; }
else
  echo "dpkg --dry-run --install skipped: it needs root"
fi

# Installed for real, in a scratch copy of this machine: upgraded from the previous
# build's packages when there are some, removed and purged.
if [ "$(id -u)" -eq 0 ]; then
  previous=()
  for package in "${packages[@]}"; do
    old=$build/previous/$(basename "${deb[$package]}")
    [ ! -f "$old" ] || previous+=("$old")
  done
  [ ${#previous[@]} -eq ${#packages[@]} ] || previous=()
  bash tests/install/check_package_lifecycle.sh ${previous[@]:+--previous "${previous[@]}"} -- "${deb[@]}"
else
  echo "install, upgrade, remove and purge skipped: they need root"
fi

# The packages unpacked as they would be installed, used as an application developer would.
root=$work/root
for package in "${!deb[@]}"; do
  dpkg-deb --extract "${deb[$package]}" "$root"
done
for check in layout find_package pkg-config; do
  bash tests/install/check_installed_copy.sh "$check" --root "$root" \
    --forbid "$PWD" --forbid /usr/local
done

for package in "${packages[@]}"; do
  echo "${deb[$package]}: $(field "${deb[$package]}" Installed-Size) KiB installed," \
    "depends on $(field "${deb[$package]}" Depends)"
done
