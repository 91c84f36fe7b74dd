#!/usr/bin/env bash
# Builds the two libraries alone in build/libraries, with CLI11, GoogleTest and benchmark
# switched off (so that needing one fails). Then builds the Debian packages libtessik,
# libtessik-dev and tessik-tools in build/package (a Release build for /usr with the
# libraries and tools, no tests) and checks them without
# installing anything on this machine: the files of each package, its control fields,
# `dpkg --dry-run --install` of all three, and the installed-copy checks
# (tests/install/check_installed_copy.sh) on the packages unpacked into a scratch root.
# Usage: scripts/package.sh [CMAKE-ARGUMENT...]   (for example -DQUORL_PREDEFINED_KEYS=...)
# The .deb files stay in build/package.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tk_install_packages "${TK_PACKAGES_LIBRARIES[@]}" "${TK_PACKAGES_TOOLS[@]}" \
  "${TK_PACKAGES_MANPAGES[@]}" "${TK_PACKAGES_PACKAGING[@]}"

jobs=${TK_JOBS:-$(nproc)}
no_test_packages=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
echo "== the libraries alone (build/libraries)"
cmake -S . -B build/libraries -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK_WERROR=ON \
  -DTESSIK_BUILD_TOOLS=OFF -DTESSIK_BUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  "${no_test_packages[@]}" "$@" >/dev/null
cmake --build build/libraries -j "$jobs"

echo "== the Debian packages (build/package)"
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTESSIK_BUILD_TESTING=OFF -DTK_WERROR=ON "${no_test_packages[@]}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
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
declare -A deb
for package in libtessik libtessik-dev tessik-tools; do
  deb[$package]=$build/${package}_${version}_${arch}.deb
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
expect_only libtessik "^$lib/lib(tessik|korvex)\.so\.[0-9]+(\.[0-9]+)*$"
expect_only libtessik-dev "^(/usr/include/(tessik|korvex)\.h|$lib/lib(tessik|korvex)\.so|$lib/cmake/(tessik|korvex)/.*\.cmake|$lib/pkgconfig/(tessik|korvex)\.pc|/usr/share/doc/tessik/.*)$"
expect_only tessik-tools "^(/usr/bin/(tessikctl|tessik-sim|ovra-server|quorl-keys)|/usr/share/man/man1/[a-z-]+\.1(\.gz)?|/usr/share/doc/tessik/[a-z-]+\.md|/usr/share/bash-completion/completions/[a-z-]+)$"
for tool in tessikctl tessik-sim ovra-server quorl-keys; do
  files "${deb[tessik-tools]}" | grep -qx "/usr/bin/$tool" || fail "tessik-tools has no $tool"
  files "${deb[tessik-tools]}" | grep -qE "^/usr/share/man/man1/$tool\.1" || fail "no man page of $tool"
  files "${deb[tessik-tools]}" | grep -qx "/usr/share/bash-completion/completions/$tool" ||
    fail "no bash completion of $tool"
done

# Control fields: the libraries' package says which soname it provides and lets ldconfig
# run; the others depend on exactly this version of it.
field() {
  dpkg-deb --field "$1" "$2"
}
dpkg-deb --control "${deb[libtessik]}" "$work/control"
for soname in libtessik.so.0 libkorvex.so.1; do
  grep -qE "^${soname%.so.*} ${soname##*.so.} libtessik \(= $version\)$" "$work/control/shlibs" \
    || fail "libtessik's shlibs do not name $soname: $(cat "$work/control/shlibs" 2>&1)"
done
grep -qs ldconfig "$work/control/postinst" "$work/control/triggers" \
  || fail "libtessik does not run ldconfig"
for package in libtessik-dev tessik-tools; do
  field "${deb[$package]}" Depends | grep -qF "libtessik (= $version)" \
    || fail "$package does not depend on libtessik (= $version): $(field "${deb[$package]}" Depends)"
done
field "${deb[libtessik]}" Depends | grep -q 'libcrypto++' || fail "libtessik does not depend on Crypto++"

# Would they install here? dpkg checks dependencies and conflicts and changes nothing
# (but wants root even for that).
if [ "$(id -u)" -eq 0 ]; then
  dpkg --dry-run --install "${deb[@]}" >"$work/dry-run.log" 2>&1 \
    || { cat "$work/dry-run.log" >&2; fail "dpkg --dry-run --install refuses the packages"; }
else
  echo "dpkg --dry-run --install skipped: it needs root"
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

for package in libtessik libtessik-dev tessik-tools; do
  echo "${deb[$package]}: $(field "${deb[$package]}" Installed-Size) KiB installed," \
    "depends on $(field "${deb[$package]}" Depends)"
done
