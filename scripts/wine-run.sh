#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix, so nothing is
# written outside it. A caller that wants to keep the prefix (to inspect it
# afterwards) sets WINEPREFIX itself. Exit code: the program's.
set -uo pipefail

own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/kiv-wine.XXXXXX)
  own_prefix=1
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A first start now and then leaves a prefix without Wine's own DLLs ("could not load
  # kernel32.dll"); such a prefix is made again.
  for attempt in 1 2 3; do
    env -u DISPLAY wineboot --init >/dev/null 2>&1
    wineserver -w
    [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
    echo "wine-run: the new prefix has no kernel32.dll (attempt $attempt); making it again" >&2
    wineserver -k 2>/dev/null
    find "$WINEPREFIX" -mindepth 1 -delete 2>/dev/null
  done
  # Without an X display Wine cannot create even JUCE's hidden message window, and then
  # messages posted from other threads (timers, worker callbacks) are lost. The null
  # driver takes over whenever x11 cannot start.
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f >/dev/null 2>&1
  wineserver -w
  # Wine links the user's Documents, Downloads, ... to the machine's home folder; what the
  # programs put there (installed presets) would land outside the prefix.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
fi

wine "$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
[ $own_prefix = 1 ] && rm -rf "$WINEPREFIX"
exit $rc
