# Shared by the window scripts: a throw-away Wine prefix set up for driving real windows in
# Xvfb, and the helpers that find, photograph and click a window. Source it; needs DISPLAY.

# A new prefix in $WINEPREFIX. Without a window manager Wine waits 2 s for every "managed"
# window it hides; unmanaged windows close at once (measured: 10 s against 0.2 s for a close).
window_prefix() {
  export WINEPREFIX=$(mktemp -d /tmp/kiv-window.XXXXXX)
  export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  # The user's folders link into this machine's home folder: make them real folders.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
}

window_prefix_remove() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && rm -rf "$WINEPREFIX"
}

# The largest visible window whose title contains $1, as "id x y width height"; nothing if none.
largest_window() {
  local id best="" area=0
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    if [ $((WIDTH * HEIGHT)) -gt $area ]; then
      area=$((WIDTH * HEIGHT))
      best="$id $X $Y $WIDTH $HEIGHT"
    fi
  done
  echo "$best"
}

# Waits (up to $2 seconds) until the largest window titled $1 has stayed the same for a second;
# sets WIN_ID WIN_X WIN_Y WIN_W WIN_H. JUCE replaces its window during the first moments of a
# start, and clicks sent to an early one are lost.
wait_for_window() {
  local title=$1 limit=$2 last="" same=0 now
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    now=$(largest_window "$title")
    if [ -n "$now" ] && [ "$now" = "$last" ]; then
      same=$((same + 1))
      if [ $same -ge 5 ]; then
        read -r WIN_ID WIN_X WIN_Y WIN_W WIN_H <<< "$now"
        return 0
      fi
    else
      same=0
    fi
    last=$now
    sleep 0.2
  done
  return 1
}

# Screenshot of the window found last, into $1.
shoot() {
  import -window root -crop "${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}" +repage "$1"
}

# A real click at window coordinates ($1, $2).
click_at() {
  xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2)) click 1
}

# The installer's accent colour; page coordinates lie below the 30-pixel title bar, inside the
# window's 1-pixel border.
accent="#0B53F6"
page_x() { echo $(($1 + 1)); }
page_y() { echo $(($1 + 31)); }
click_page() { click_at "$(page_x "$1")" "$(page_y "$2")"; }

# The colour at ($2, $3) of the picture $1 as "R G B" (0-255).
pixel_of() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)] %[fx:int(255*p{'"$2,$3"'}.g)] %[fx:int(255*p{'"$2,$3"'}.b)]' info:
}

# Number of pixels in the region W H X Y of picture $1 close to the colour #RRGGBB $6.
pixels_like() {
  convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -fuzz 12% -fill white -opaque "$6" -fill black +opaque white \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

ms_now() { echo $(( $(date +%s%N) / 1000000 )); }

# Whether process $1 still runs (a zombie waiting to be collected has ended).
running() {
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# Waits up to $2 ms for process $1 to end; prints the milliseconds it took, fails on timeout.
wait_for_exit() {
  local pid=$1 limit=$2 start
  start=$(ms_now)
  while running "$pid"; do
    if [ $(( $(ms_now) - start )) -gt "$limit" ]; then
      return 1
    fi
    sleep 0.02
  done
  echo $(( $(ms_now) - start ))
}

# The checks of a window test: each prints one line; the counts feed "N passed, N failed".
passed=0
failed=0
check() { # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
    return 1
  fi
}
at_least() { [ "$1" -ge "$2" ]; }
at_most() { [ "$1" -le "$2" ]; }
