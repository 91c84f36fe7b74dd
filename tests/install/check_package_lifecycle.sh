#!/usr/bin/env bash
# Installs the Debian packages, upgrades them, removes and purges them, with dpkg for
# real but inside a scratch copy of this machine: an overlay over / (changes go to a
# tmpfs) in mount and network namespaces of its own, so nothing on the machine changes
# and the server started here listens only in the private namespace. Needs root.
# Usage: check_package_lifecycle.sh [--previous DEB...] -- DEB...
#   --previous: an earlier build's packages, installed first so that the new ones upgrade
#   them; without it the new packages are installed twice (dpkg's upgrade path over the
#   same version).
# Checks: the loader finds both sonames (ldconfig trigger); the system user and the
# owner-only key database made on first install and kept by the upgrade; the unit passes
# systemd-analyze verify; the server starts as its user from the installed configuration;
# the Python package loads the installed library; remove leaves only ovra-server's
# configuration (state rc) and no library package; purge leaves none of their files.
set -euo pipefail
if [ "${TK_LIFECYCLE_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "check_package_lifecycle.sh: needs root (dpkg)" >&2; exit 1; }
  exec unshare --mount --net --fork env TK_LIFECYCLE_INSIDE=1 bash "$0" "$@"
fi

previous=() current=()
while [ $# -gt 0 ]; do
  case "$1" in
    --previous) shift; while [ $# -gt 0 ] && [ "$1" != -- ]; do previous+=("$1"); shift; done ;;
    --) shift; current=("$@"); break ;;
    *) echo "check_package_lifecycle.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#current[@]} -gt 0 ] || { echo "check_package_lifecycle.sh: no packages" >&2; exit 2; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The scratch machine: everything under / as it is, writes into a tmpfs.
mount --make-rprivate /
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessik-lifecycle.XXXXXX")
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
  "$scratch/root" || fail "cannot lay an overlay over / for the scratch copy of the machine"
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root/packages/previous" "$root/packages/current"
[ ${#previous[@]} -eq 0 ] || cp "${previous[@]}" "$root/packages/previous/"
cp "${current[@]}" "$root/packages/current/"
# The same files as the scratch machine sees them.
previous_inside=() current_inside=()
for deb in "${previous[@]}"; do previous_inside+=("/packages/previous/$(basename "$deb")"); done
for deb in "${current[@]}"; do current_inside+=("/packages/current/$(basename "$deb")"); done
ip link set lo up
inside() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
}
names=$(for deb in "${current[@]}"; do dpkg-deb --field "$deb" Package; done | sort | tr '\n' ' ')
dpkg_quiet() {
  inside dpkg "$@" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg $*"; }
}
# Packages this machine has installed already are purged from the copy first, so that
# the check starts from a first install.
installed=()
for package in $names; do
  if inside dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed'; then
    installed+=("$package")
  fi
done
if [ ${#installed[@]} -gt 0 ]; then
  echo "(${installed[*]} installed on this machine: purged from the scratch copy first)"
  dpkg_quiet --purge "${installed[@]}"
fi
# What the copy holds apart from this machine before the first install.
upper_files() {
  (cd "$scratch/upper" && find . \( -type f -o -type l \) | sed 's|^\./|/|' | sort)
}
upper_files >"$scratch/before-install"

echo "== install"
if [ ${#previous[@]} -gt 0 ]; then
  dpkg_quiet --install "${previous_inside[@]}"
else
  dpkg_quiet --install "${current_inside[@]}"
fi
# Read whole first: grep -q would end the pipe early, and pipefail take that for a failure.
cache=$(inside ldconfig -p)
for soname in libtessik.so.0 libkorvex.so.1; do
  grep -q "$soname " <<<"$cache" || fail "the loader does not know $soname"
done
inside getent passwd ovra-server >/dev/null || fail "no system user ovra-server"
keys=/var/lib/ovra-server/keys.db
[ "$(inside stat -c '%U %a' "$keys")" = "ovra-server 600" ] ||
  fail "$keys is not owner-only for ovra-server: $(inside stat -c '%U %a' "$keys")"
[ "$(inside stat -c '%U %a' /var/lib/ovra-server)" = "ovra-server 700" ] ||
  fail "/var/lib/ovra-server is not the server's alone"
inside quorl-keys add "$keys" lab-client >/dev/null
before=$(inside sha256sum "$keys")

echo "== upgrade"
dpkg_quiet --install "${current_inside[@]}"
[ "$(inside sha256sum "$keys")" = "$before" ] || fail "the upgrade changed $keys"
inside systemd-analyze verify /lib/systemd/system/ovra-server.service >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify ovra-server.service"; }

# The installed server, as its user, from the installed configuration (ProtectSystem and
# the rest need systemd as PID 1, which this scratch machine has not).
# chroot itself in the background (not the function, whose subshell would take the signal).
chroot "$root" env -i PATH=/usr/bin:/bin setpriv --reuid ovra-server --regid ovra-server \
  --init-groups ovra-server --config /etc/ovra-server/config.json \
  >"$scratch/server.out" 2>"$scratch/server.err" &
server=$!
for _ in $(seq 100); do
  grep -q "ready on port" "$scratch/server.out" && break
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
grep -q "ready on port 49150 with 0 devices" "$scratch/server.out" ||
  { cat "$scratch/server.err" >&2; fail "the installed server did not start as ovra-server"; }
kill -TERM $server
wait $server || { cat "$scratch/server.out" "$scratch/server.err" >&2; fail "the installed server did not stop cleanly on SIGTERM"; }

version=$(dpkg-deb --field "${current[0]}" Version)
[ "$(inside python3 -c 'import tessik; print(tessik.libversion())')" = "${version%%[-+~]*}" ] ||
  fail "python3-tessik does not load the installed library"

echo "== remove"
# shellcheck disable=SC2086 # one word a package
dpkg_quiet --remove $names
for package in $names; do
  state=$(inside dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || echo "un ")
  case "$package:$state" in
    ovra-server:rc*) ;;  # its configuration stays until purge
    *:un*) ;;
    *) fail "after remove $package is in state $state" ;;
  esac
done
[ -f "$root/etc/ovra-server/config.json" ] || fail "remove took ovra-server's configuration"

echo "== purge"
# shellcheck disable=SC2086
dpkg_quiet --purge $names
for package in $names; do
  inside dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -qv '^un' &&
    fail "after purge $package is still known to dpkg"
done
# What the packages made, looked for in the overlay's upper layer: only dpkg's own
# records, the system user (kept, as Debian keeps system users), the logs and /run may remain.
left=$(upper_files | comm -23 - "$scratch/before-install" |
  grep -vE '^/(run|var/lib/dpkg|var/log|var/cache|etc/\.pwd\.lock|etc/(passwd|group|shadow|gshadow|subuid|subgid)-?|etc/ld\.so\.cache|packages|var/lib/systemd/deb-systemd-helper-(enabled|masked)|tmp)(/|$)' || true)
[ -z "$left" ] || fail "purge left behind: $left"
echo "package lifecycle: ok (install, upgrade, remove, purge)"
