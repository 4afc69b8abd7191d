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
  env -u DISPLAY wineboot --init >/dev/null 2>&1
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
