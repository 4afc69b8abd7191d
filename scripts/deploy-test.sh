#!/usr/bin/env bash
# An administrator's deployment of the fixture product Tessel, on the real .exe under Wine, in a
# prefix of its own: a second headless run while the first runs ends with 1618; the uninstall
# entry's value types as Wine's reg tool reads them; command lines refused with 1639 before
# anything is written; an install into a folder chosen with --dir and its removal by the entry's
# quiet uninstall command.
# Usage: scripts/deploy-test.sh [BUILD_DIR]   (default build/windows)
# The last line is "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
export WINEPREFIX=$(mktemp -d /tmp/kiv-deploy.XXXXXX) WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
key='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{5E55E1A0C0DE4F1E8A11D0E5E55E1A01}'
passed=0
failed=0

check() { # description, then a command that succeeds when the check holds
  local what=$1
  shift
  if "$@"; then echo "ok $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}

finish() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}
trap finish EXIT

"$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 # makes the prefix
cd "$build" || exit 1
installer="Tessel Installer.exe"

# Two runs at once: the second waits 3 s for the first's mutex, then gives up. The first holds it
# from before its first line until its end, many seconds later (its pauses).
wine "$installer" --headless > first.log 2>&1 &
first=$!
for _ in $(seq 120); do grep -q "Operation mode" first.log 2>/dev/null && break; sleep 0.5; done
wine "$installer" --headless > second.log 2>&1
second_rc=$?
wait $first
first_rc=$?
# Wine hands a Unix shell the low 8 bits of the exit code: 1618 arrives as 82.
check "a second headless run during the first ends with 1618 (got $second_rc, low 8 bits)" [ "$second_rc" = $((1618 % 256)) ]
check "the second run says why" grep -q "Another installer or uninstaller of Tessel is running" second.log
check "the first run ends with 0 (got $first_rc)" [ "$first_rc" = 0 ]

# The entry's value types, as another program reads them.
value_type() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { print $2 }'; }
for name in EstimatedSize NoModify NoRepair VersionMajor VersionMinor; do
  check "$name is a REG_DWORD ($(value_type $name))" [ "$(value_type $name)" = REG_DWORD ]
done
for name in DisplayName DisplayVersion Publisher InstallDate InstallLocation UninstallString QuietUninstallString; do
  check "$name is a REG_SZ ($(value_type $name))" [ "$(value_type $name)" = REG_SZ ]
done
check "InstallDate is YYYYMMDD" bash -c "wine reg query '$key' /v InstallDate | tr -d '\r' | grep -Eq 'REG_SZ +[0-9]{8}$'"

# The quiet command as the entry holds it: "<uninstaller>" --uninstall --headless. Run by wine
# itself, which waits for the program (cmd need not wait for a Windows program).
quiet_command() { wine reg query "$key" /v QuietUninstallString 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
run_quiet_command() { # the command
  local program arguments
  program=$(printf '%s' "$1" | sed -n 's/^"\([^"]*\)".*/\1/p')
  arguments=$(printf '%s' "$1" | sed -n 's/^"[^"]*" *//p')
  # shellcheck disable=SC2086 # the arguments are the two switches
  wine "$program" $arguments
}
run_quiet_command "$(quiet_command)" > uninstall-default.log 2>&1
wineserver -k 2>/dev/null # the self-deletion script's wait loop never ends under Wine

# Command lines refused before any window and before anything is written: 1639 arrives as 103.
refused() { # description, then the arguments
  local what=$1
  shift
  rm -rf "$WINEPREFIX/drive_c/Acme"
  wine "$installer" "$@" > refused.log 2>&1
  local rc=$?
  check "$what ends with 1639 (got $rc, low 8 bits)" [ "$rc" = $((1639 % 256)) ]
  check "$what writes nothing" [ ! -e "$WINEPREFIX/drive_c/Acme" ]
}
refused "--HEADLESS" --HEADLESS
refused "--Headless --uninstall" --Headless --uninstall
refused "a --dir of 1,031 characters" --headless "--dir=C:\Acme\\$(printf 'x%.0s' $(seq 1026))"
refused "a --dir of 30,000 characters" --headless "--dir=C:\Acme\\$(printf 'Deep\\%.0s' $(seq 6000))"
refused "a --dir with a stream" --headless '--dir=C:\Acme:stream'
check "the stream --dir says why" grep -q 'cannot be a folder name' refused.log

# --dir: the application and its uninstaller go there, the entry names it, and the entry's quiet
# command removes it again.
chosen="$WINEPREFIX/drive_c/Deploy Test/Tessel"
wine "$installer" --headless '--dir=C:\Deploy Test\Tessel' > dir-install.log 2>&1
rc=$?
check "--dir install ends with 0 (got $rc)" [ "$rc" = 0 ]
check "--dir install put the application there" [ -f "$chosen/Tessel.exe" ]
check "the entry's InstallLocation is the chosen folder" bash -c "wine reg query '$key' /v InstallLocation | tr -d '\r' | grep -q 'C:\\\\Deploy Test\\\\Tessel$'"
command=$(quiet_command)
check "the quiet command names the uninstaller in the chosen folder ($command)" bash -c "[[ '$command' == '\"C:\\Deploy Test\\Tessel\\Uninstall Tessel.exe\" --uninstall --headless' ]]"
run_quiet_command "$command" > dir-uninstall.log 2>&1
rc=$?
wineserver -k 2>/dev/null
check "the quiet uninstall ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the application is gone from the chosen folder" [ ! -e "$chosen/Tessel.exe" ]
check "the entry is gone" bash -c "! wine reg query '$key' /v DisplayName >/dev/null 2>&1"
