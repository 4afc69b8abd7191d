# What the install benchmarks share: timing with memory sampling, the warm Wine prefix, the NSIS
# peer and the product's uninstaller. Sourced; the caller sets work (its folder) and results (the
# file measure appends to), and for the uninstaller also uninstaller, run_copy and a function
# manifest that writes the product's manifest.

descendants() { # pid: it and every process below it
  local pid
  echo "$1"
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$pid"; done
}

# CPU seconds that the wineserver of $WINEPREFIX has used so far (0 without one). It works in a
# folder named after the prefix's device and inode ("server-fe00-a764b9").
server_cpu() {
  local dir pid
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || { echo 0; return; }
  dir=server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep wineserver || true); do
    if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$dir" ]; then
      awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$pid/stat"
      return
    fi
  done
  echo 0
}

# Runs a command under /usr/bin/time while sampling the private (anonymous) resident memory of it
# and its child processes every 50 ms; appends "size where tool seconds max-RSS-KB
# peak-private-KB CPU-seconds server-CPU-seconds" to $results. The CPU time (user and system, of
# the command and the children it waited for) and Wine's server's share change less than the
# wall time when the machine is busy with other work.
measure() {
  local size=$1 where=$2 name=$3 private=0 kb pid server_before
  shift 3
  server_before=$(server_cpu)
  /usr/bin/time -f "%e %M %U %S" -o "$work/one" "$@" >/dev/null 2>&1 &
  local timer=$!
  while kill -0 "$timer" 2>/dev/null; do
    for pid in $(descendants "$timer"); do
      kb=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$kb" ] && [ "$kb" -gt "$private" ] && private=$kb
    done
    sleep 0.05
  done
  wait "$timer" || { echo "$name failed ($where, $size)" >&2; return 0; }
  awk -v size="$size" -v where="$where" -v name="$name" -v private="$private" -v before="$server_before" -v after="$(server_cpu)" \
    '{ printf "%s %s %s %s %s %s %.2f %.2f\n", size, where, name, $1, $2, private, $3 + $4, after - before }' "$work/one" >> "$results"
}

# One prefix for the whole run, its server kept warm between the runs, as on a machine in use.
wine_ready() { # prefix
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  [ -f "$1/system.reg" ] || WINEPREFIX="$1" scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  env -u DISPLAY wineserver -p 600 >/dev/null 2>&1 </dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

clean_install() { # prefix
  rm -rf "$1/drive_c/Program Files/Bench Audio" "$1/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Bench Audio"
  rm -rf "$1/drive_c/users/"*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/"Bench Audio"
}

# The NSIS peer: the same tree below Program Files\Bench Audio\FOLDER, a shortcut, an uninstaller
# and its entry, zlib as NSIS installers commonly ship.
nsis_script() { # product name, folder, tree, out.exe, script
  cat > "$5" <<NSI
Target amd64-unicode
SetCompressor zlib
Name "$1"
OutFile "$4"
InstallDir "\$PROGRAMFILES64\\Bench Audio\\$2"
RequestExecutionLevel admin
SilentInstall silent
SilentUnInstall silent
!define KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"
Section
  SetOutPath "\$INSTDIR"
  File /r "$3/*"
  CreateDirectory "\$SMPROGRAMS\\Bench Audio"
  CreateShortcut "\$SMPROGRAMS\\Bench Audio\\Product.lnk" "\$INSTDIR\\Product.exe"
  WriteUninstaller "\$INSTDIR\\Uninstall.exe"
  WriteRegStr HKLM "\${KEY}" "DisplayName" "$1"
  WriteRegStr HKLM "\${KEY}" "UninstallString" '"\$INSTDIR\\Uninstall.exe"'
SectionEnd
Section "Uninstall"
  Delete "\$SMPROGRAMS\\Bench Audio\\Product.lnk"
  RMDir "\$SMPROGRAMS\\Bench Audio"
  RMDir /r "\$INSTDIR"
  RMDir "\$PROGRAMFILES64\\Bench Audio"
  DeleteRegKey HKLM "\${KEY}"
SectionEnd
NSI
}

# The product's uninstaller: an installer built from the same manifest without payload. Every run
# gets a fresh link to it, since its self-deletion script deletes the copy that ran on Windows.
# Under Wine that script never leaves its wait loop (tasklist and findstr are stubs) and keeps a
# core busy: it is ended after each run, by its process id, in this prefix only.
build_uninstaller() { # a file it must be newer than
  [ -f "$uninstaller" ] && [ "$uninstaller" -nt "$1" ] && return 0
  mkdir -p "$(dirname "$uninstaller")"
  manifest "$(dirname "$uninstaller")/Manifest.xml"
  scripts/package.sh --manifest "$(dirname "$uninstaller")/Manifest.xml" --output "$uninstaller" \
    --work "$work/package" > "$work/uninstaller.log" 2>&1 || { tail -20 "$work/uninstaller.log" >&2; exit 1; }
}
fresh_uninstaller_copy() {
  rm -f "$run_copy"
  mkdir -p "$(dirname "$run_copy")"
  cp -l "$uninstaller" "$run_copy"
}
end_self_deletion_scripts() {
  local pid
  for pid in $(pgrep -f 'SelfDeletion.*[.]bat' || true); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && kill "$pid" 2>/dev/null || true
  done
}
