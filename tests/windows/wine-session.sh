#!/usr/bin/env bash
# Starts or stops the wine session the Windows tests run in: one prefix per build tree
# (build/windows/wine), made once by wineboot and reused, and one persistent wine server
# with its services, so each program under test starts in a fraction of a second.
# Usage: wine-session.sh start|stop
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=  # no Mono or Gecko installers
case ${1:-} in
start)
  # Nothing of wine's may keep the caller's output open: its services outlive this call.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wine wineboot --init </dev/null >/dev/null 2>&1
    wineserver --wait </dev/null >/dev/null 2>&1
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
