#!/bin/bash
# A private X11 desktop with its own accessibility bus, for end-to-end tests and benchmarks.
#
#   desktop.sh start STATE_DIR [sway|mutter|kwin|gnome]
#                                    start it; prints the environment lines to use (also in
#                                    STATE_DIR/env), records every pid it started in STATE_DIR/pids
#   desktop.sh stop STATE_DIR        stop exactly the processes recorded there (and the helpers
#                                    they spawned), then remove the state
#   desktop.sh run -- COMMAND ...    start, run COMMAND inside the desktop, always stop
#
# The desktop: Xvfb -noreset on a free display, a private D-Bus session bus, at-spi-bus-launcher
# (which starts the accessibility bus and publishes it as the AT_SPI_BUS root-window property) and
# openbox; or, with "sway", "mutter" or "kwin", that headless Wayland compositor (no X server: the
# applications are Wayland clients), and the accessibility bus announced on the session bus. Nothing of the
# caller's own session is touched, and no process is found by name: only
# pids this script started, and their descendants, are ever signalled.
set -u

die() {
  echo "desktop.sh: $*" >&2
  exit 1
}

# Children of a pid, read from /proc (no pgrep: we match on parentage, not names).
childrenOf() {
  local parent=$1 stat pid rest ppid
  for stat in /proc/[0-9]*/stat; do
    { read -r pid rest <"$stat"; } 2>/dev/null || continue
    # The command name (field 2) may hold spaces; the parent pid follows its closing parenthesis.
    rest=${rest##*) }
    read -r _ ppid _ <<<"$rest"
    [ "$ppid" = "$parent" ] && echo "$pid"
  done
}

descendantsOf() {
  local c
  for c in $(childrenOf "$1"); do
    echo "$c"
    descendantsOf "$c"
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# Sends TERM to each pid (deepest descendants first), waits up to 3 s, then KILLs what is left.
stopPids() {
  local all=() p
  for p in "$@"; do
    alive "$p" || continue
    all+=($(descendantsOf "$p") "$p")
  done
  [ ${#all[@]} -eq 0 ] && return 0
  for p in "${all[@]}"; do kill -TERM "$p" 2>/dev/null; done
  local i
  for i in $(seq 30); do
    local left=0
    for p in "${all[@]}"; do alive "$p" && left=1; done
    [ $left -eq 0 ] && return 0
    sleep 0.1
  done
  for p in "${all[@]}"; do kill -KILL "$p" 2>/dev/null; done
  return 0
}

# The caller and its ancestors: they may carry the desktop's mark (after sourcing its env file)
# but are never ours to stop.
ancestorsOfSelf() {
  local pid=$$ rest ppid
  while [ "$pid" -gt 1 ] 2>/dev/null; do
    echo "$pid"
    { read -r _ rest <"/proc/$pid/stat"; } 2>/dev/null || return 0
    rest=${rest##*) }
    read -r _ ppid _ <<<"$rest"
    pid=$ppid
  done
}

# Processes that carry this desktop's mark in their environment. Bus-activated services (the
# accessibility registry, portals) are started by a bus daemon and end up reparented to init, out
# of reach of the parentage walk; they all inherit the mark from the daemon that started them.
markedPids() {
  local dir=$1 env pid
  local self
  self=" $(ancestorsOfSelf | tr '\n' ' ') "
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    [[ $self == *" $pid "* ]] && continue
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "KAVIO_DESKTOP=$dir" && echo "$pid"
  done
}

stopDesktop() {
  local dir=$1
  [ -f "$dir/pids" ] || return 0
  # Reverse start order: openbox, bus launcher, session bus, X server; then whatever the buses
  # started on their own.
  local pids
  pids=$(tac "$dir/pids")
  # shellcheck disable=SC2086
  stopPids $pids
  # shellcheck disable=SC2046
  stopPids $(markedPids "$dir")
  rm -f "$dir/pids" "$dir/env"
  rm -rf "$dir/runtime" "$dir/config" "$dir/data"
}

record() { echo "$1" >>"$STATE/pids"; }

waitFor() {  # waitFor SECONDS COMMAND...: polls every 0.1 s
  local tries=$(($1 * 10))
  shift
  local i
  for i in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

startDesktop() {
  STATE=$1
  mkdir -p "$STATE" || die "cannot create $STATE"
  STATE=$(cd "$STATE" && pwd)
  [ -f "$STATE/pids" ] && die "$STATE already holds a running desktop"
  : >"$STATE/pids"
  # Everything started from here on inherits this mark, so that stop finds it again.
  export KAVIO_DESKTOP=$STATE
  # From here on, any failure tears down what was started.
  trap 'stopDesktop "$STATE"' EXIT

  mkdir -p "$STATE/runtime" && chmod 700 "$STATE/runtime"
  export XDG_RUNTIME_DIR=$STATE/runtime

  if [ "$SESSION" = sway ]; then
    startBuses
    startSway
    return
  fi
  if [ "$SESSION" = mutter ]; then
    startBuses
    startMutter
    return
  fi
  if [ "$SESSION" = kwin ]; then
    startBuses
    startKWin
    return
  fi
  if [ "$SESSION" = gnome ]; then
    startBuses
    startGnomeShell
    return
  fi

  # Xvfb picks a free display itself and writes its number to the descriptor given.
  local fifo=$STATE/displayfd
  rm -f "$fifo"
  mkfifo "$fifo" || die "mkfifo failed"
  # KAVIO_SCREEN (WIDTHxHEIGHT) and KAVIO_DPI set the screen's size and dots per inch.
  local screen=${KAVIO_SCREEN:-1280x1024} dpi=()
  [[ $screen =~ ^[0-9]+x[0-9]+$ ]] || die "KAVIO_SCREEN is not WIDTHxHEIGHT: $screen"
  if [ -n "${KAVIO_DPI:-}" ]; then
    [[ $KAVIO_DPI =~ ^[0-9]+$ ]] || die "KAVIO_DPI is not a number: $KAVIO_DPI"
    dpi=(-dpi "$KAVIO_DPI")
  fi
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${screen}x24" "${dpi[@]}" 3>"$fifo" \
    >"$STATE/xvfb.log" 2>&1 &
  record $!
  local display=""
  read -r -t 10 display <"$fifo"
  rm -f "$fifo"
  [ -n "$display" ] || die "Xvfb did not start (see $STATE/xvfb.log)"
  export DISPLAY=:$display
  waitFor 10 xprop -root -len 0 _NET_SUPPORTED || die "X server $DISPLAY does not answer"

  startBuses
  waitFor 10 sh -c 'xprop -root AT_SPI_BUS | grep -q unix:' ||
    die "the accessibility bus was not published (AT_SPI_BUS missing on the root window)"

  # An empty private configuration home: openbox takes its defaults, not the user's settings.
  mkdir -p "$STATE/config"
  XDG_CONFIG_HOME=$STATE/config openbox >"$STATE/openbox.log" 2>&1 &
  record $!
  waitFor 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    die "openbox did not start"
  writeEnv "DISPLAY=$DISPLAY"
}

# A private session bus, and the accessibility bus launcher on it.
startBuses() {
  # A private session bus; --print-pid tells us its pid since it forks.
  local busInfo
  busInfo=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    2>"$STATE/dbus.log") || die "dbus-daemon failed"
  local busAddress busPid
  busAddress=$(sed -n 1p <<<"$busInfo")
  busPid=$(sed -n 2p <<<"$busInfo")
  [ -n "$busPid" ] && record "$busPid"
  [ -n "$busAddress" ] || die "no session bus address"
  export DBUS_SESSION_BUS_ADDRESS=$busAddress
  unset AT_SPI_BUS_ADDRESS

  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$STATE/atspi.log" 2>&1 &
  record $!
  # Without an X server the launcher answers on the session bus alone.
  if [ "$SESSION" != x11 ]; then
    waitFor 10 sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress | grep -q unix:' ||
      die "the accessibility bus did not answer on the session bus"
  fi
}

# KAVIO_OUTPUTS, for sway and KWin: the outputs, each SCALE@X,Y (for example "2@0,0 1.5@-854,0",
# in logical points: an output of 1280x800 pixels at 1.5 is 853 wide). KWin (through
# kscreen-doctor) moves its outputs so that the leftmost and topmost stand at 0.
checkOutputs() {
  local output
  for output in ${KAVIO_OUTPUTS:-1@0,0}; do
    [[ $output =~ ^[0-9]+(\.[0-9]+)?@-?[0-9]+,-?[0-9]+$ ]] ||
      die "KAVIO_OUTPUTS holds $output, not SCALE@X,Y"
  done
}
outputScale() { echo "${1%@*}"; }
outputX() { local p=${1#*@}; echo "${p%,*}"; }
outputY() { echo "${1##*,}"; }
outputCount() { set -- ${KAVIO_OUTPUTS:-1@0,0}; echo $#; }

# A headless sway as an unprivileged user (it refuses to run as root), on a runtime directory it
# owns; the applications and the agent, as root, reach its sockets all the same.
startSway() {
  local user=nobody
  chown "$user" "$STATE/runtime" || die "cannot give the runtime directory to $user"
  # It must pass through the state directory to its own (a temporary directory may be private).
  chmod a+x "$STATE"
  mkdir -p "$STATE/config/sway"
  printf 'xwayland disable\n' >"$STATE/config/sway/config"
  local i=0 output
  for output in ${KAVIO_OUTPUTS:-1@0,0}; do
    i=$((i + 1))
    printf 'output HEADLESS-%d resolution 1280x800 position %s %s scale %s\n' "$i" \
      "$(outputX "$output")" "$(outputY "$output")" "$(outputScale "$output")" \
      >>"$STATE/config/sway/config"
  done
  chmod -R a+rX "$STATE/config"
  WLR_HEADLESS_OUTPUTS=$i WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    setpriv --reuid="$user" --regid=nogroup --clear-groups \
    env HOME="$STATE/config" XDG_CONFIG_HOME="$STATE/config" \
    sway -c "$STATE/config/sway/config" >"$STATE/sway.log" 2>&1 &
  record $!
  waitFor 10 sh -c 'ls "$XDG_RUNTIME_DIR"/wayland-? && ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock' ||
    die "sway did not start (see $STATE/sway.log)"
  local socket display
  socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
  display=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
  waitFor 10 swaymsg -s "$socket" -t get_version || die "sway does not answer on $socket"
  # A keyboard for the seat: without one sway activates no window, and no application shows a
  # focused field. A virtual keyboard that types nothing, only waits.
  WAYLAND_DISPLAY=$display wtype -s 86400000 >"$STATE/keyboard.log" 2>&1 &
  record $!
  waitFor 10 sh -c "swaymsg -s '$socket' -t get_seats | grep -q '\"capabilities\": [1-9]'" ||
    die "sway's seat got no keyboard"
  writeEnv "WAYLAND_DISPLAY=$display" "SWAYSOCK=$socket"
}

# mutter alone, headless: a Wayland desktop that tells other programs nothing of its windows.
startMutter() {
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display=wayland-kavio \
    >"$STATE/mutter.log" 2>&1 &
  record $!
  waitFor 10 test -S "$XDG_RUNTIME_DIR/wayland-kavio" || die "mutter did not start (see $STATE/mutter.log)"
  # A keyboard for the seat (see mutter_keyboard.py).
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/mutter_keyboard.py" >"$STATE/keyboard.log" 2>&1 &
  record $!
  waitFor 10 grep -q ready "$STATE/keyboard.log" || die "mutter's seat got no keyboard"
  writeEnv "WAYLAND_DISPLAY=wayland-kavio"
}

# KWin, headless, compositing with OpenGL on Mesa's software renderer. The installed binary carries
# a file capability that a container may refuse to grant: a copy of it carries none. KWin finds the
# desktop files that authorise programs in KAVIO_DATA_DIR (the build's share/) before the system's.
startKWin() {
  cp /usr/bin/kwin_wayland "$STATE/kwin_wayland" || die "cannot copy kwin_wayland"
  mkdir -p "$STATE/cache" "$STATE/config" "$STATE/data"
  # KAVIO_XWAYLAND_SCALE: XWayland's own scale, as KDE's setting for legacy applications "Apply
  # scaling themselves" sets it (without it, KWin scales XWayland's windows itself).
  if [ -n "${KAVIO_XWAYLAND_SCALE:-}" ]; then
    [[ $KAVIO_XWAYLAND_SCALE =~ ^[1-4]$ ]] || die "KAVIO_XWAYLAND_SCALE is not 1 to 4"
    printf '[Xwayland]\nScale=%s\n' "$KAVIO_XWAYLAND_SCALE" >"$STATE/config/kwinrc"
  fi
  # Settings of its own: KWin writes what it was set to (XWayland's scale, the outputs), which
  # must not reach the user's next session or the next test's.
  XDG_DATA_DIRS="${KAVIO_DATA_DIR:+$KAVIO_DATA_DIR:}${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    XDG_CACHE_HOME="$STATE/cache" XDG_CONFIG_HOME="$STATE/config" XDG_DATA_HOME="$STATE/data" \
    KWIN_COMPOSE=O2 LIBGL_ALWAYS_SOFTWARE=1 \
    "$STATE/kwin_wayland" --virtual --width 1280 --height 800 --socket wayland-kavio --xwayland \
    --scale "$(outputScale ${KAVIO_OUTPUTS:-1@0,0})" --output-count "$(outputCount)" \
    --no-lockscreen --no-global-shortcuts --no-kactivities >"$STATE/kwin.log" 2>&1 &
  local kwin=$!
  record $kwin
  waitFor 20 sh -c 'test -S "$XDG_RUNTIME_DIR/wayland-kavio" && dbus-send --session --print-reply \
      --dest=org.kde.KWin /Scripting org.freedesktop.DBus.Peer.Ping' ||
    die "KWin did not start (see $STATE/kwin.log)"
  # KWin's XWayland, for X11 applications beside the Wayland ones: its display is the first
  # argument KWin gives the Xwayland it starts.
  local xwayland="" child i
  for i in $(seq 100); do
    for child in $(childrenOf "$kwin"); do
      { tr '\0' '\n' <"/proc/$child/cmdline" | sed -n 1p | grep -q Xwayland; } 2>/dev/null || continue
      xwayland=$(tr '\0' '\n' <"/proc/$child/cmdline" | sed -n 2p)
    done
    [ -n "$xwayland" ] && break
    sleep 0.1
  done
  [[ $xwayland == :[0-9]* ]] || die "KWin started no XWayland (see $STATE/kwin.log)"
  DISPLAY=$xwayland waitFor 10 xprop -root -len 0 _NET_SUPPORTED || die "XWayland does not answer"
  # Several outputs: each one's scale and place, as KDE's own display settings set them.
  if [ "$(outputCount)" -gt 1 ]; then
    local settings=() i=0 output
    for output in $KAVIO_OUTPUTS; do
      settings+=("output.Virtual-$i.scale.$(outputScale "$output")"
        "output.Virtual-$i.position.$(outputX "$output"),$(outputY "$output")")
      i=$((i + 1))
    done
    # It writes what it set into KWin's settings (XWayland's scale among them): the private ones.
    XDG_CONFIG_HOME="$STATE/config" XDG_DATA_HOME="$STATE/data" WAYLAND_DISPLAY=wayland-kavio \
      QT_QPA_PLATFORM=wayland timeout 30 kscreen-doctor "${settings[@]}" \
      >"$STATE/kscreen.log" 2>&1 || die "kscreen-doctor did not set the outputs (see $STATE/kscreen.log)"
  fi
  writeEnv "WAYLAND_DISPLAY=wayland-kavio" "DISPLAY=$xwayland"
}

# GNOME Shell, headless, with the extensions of KAVIO_DATA_DIR (the build's share/: the agent's
# own) and the tests' observer (tests/e2e/gnome), enabled through its own settings at start.
# KAVIO_SHELL_EXTENSIONS: the uuids to enable (by default the agent's and the observer's). It
# wants a system bus: a private one that allows everything, with no services to start.
startGnomeShell() {
  # KAVIO_SCREEN (WIDTHxHEIGHT): the virtual monitor's size in pixels.
  local screen=${KAVIO_SCREEN:-1280x800}
  [[ $screen =~ ^[0-9]+x[0-9]+$ ]] || die "KAVIO_SCREEN is not WIDTHxHEIGHT: $screen"
  mkdir -p "$STATE/config/glib-2.0/settings" "$STATE/data/gnome-shell/extensions" "$STATE/cache"
  cp -r "$(dirname "${BASH_SOURCE[0]}")/gnome/kavio-observer@kavio.test" \
    "$STATE/data/gnome-shell/extensions/" || die "cannot copy the observer extension"
  local enabled="" uuid
  for uuid in ${KAVIO_SHELL_EXTENSIONS-kavio-agent@kavio.org kavio-observer@kavio.test}; do
    [[ $uuid =~ ^[A-Za-z0-9._@-]+$ ]] || die "KAVIO_SHELL_EXTENSIONS holds $uuid"
    enabled+="${enabled:+, }'$uuid'"
  done
  printf "[org/gnome/shell]\nenabled-extensions=[%s]\ndisable-user-extensions=false\nwelcome-dialog-last-shown-version='999'\n" \
    "$enabled" >"$STATE/config/glib-2.0/settings/keyfile"
  # KAVIO_SHELL_LOGICAL=1: monitors laid out in logical points, as mutter's experimental
  # scale-monitor-framebuffer does (Ubuntu's default); otherwise in their pixels, mutter's own.
  if [ "${KAVIO_SHELL_LOGICAL:-}" = 1 ]; then
    printf "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n" \
      >>"$STATE/config/glib-2.0/settings/keyfile"
  fi
  cat >"$STATE/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$STATE/runtime/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
  local busInfo
  busInfo=$(dbus-daemon --config-file="$STATE/system-bus.conf" --fork --nopidfile \
    --print-address=1 --print-pid=1 2>"$STATE/system-dbus.log") || die "the system bus failed"
  record "$(sed -n 2p <<<"$busInfo")"
  local systemBus
  systemBus=$(sed -n 1p <<<"$busInfo")
  [ -n "$systemBus" ] || die "no system bus address"
  DBUS_SYSTEM_BUS_ADDRESS=$systemBus GSETTINGS_BACKEND=keyfile \
    XDG_CONFIG_HOME="$STATE/config" XDG_DATA_HOME="$STATE/data" XDG_CACHE_HOME="$STATE/cache" \
    XDG_DATA_DIRS="${KAVIO_DATA_DIR:+$KAVIO_DATA_DIR:}${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME LIBGL_ALWAYS_SOFTWARE=1 \
    gnome-shell --headless --wayland --virtual-monitor "$screen" \
    --wayland-display=wayland-kavio >"$STATE/gnome-shell.log" 2>&1 &
  local shell=$!
  record $shell
  waitFor 60 sh -c 'test -S "$XDG_RUNTIME_DIR/wayland-kavio" && dbus-send --session --print-reply \
      --dest=org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Get \
      string:org.gnome.Shell string:ShellVersion' ||
    die "GNOME Shell did not start (see $STATE/gnome-shell.log)"
  # A keyboard for the seat, as for mutter alone: GNOME Shell is mutter inside.
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/mutter_keyboard.py" >"$STATE/keyboard.log" 2>&1 &
  record $!
  waitFor 10 grep -q ready "$STATE/keyboard.log" || die "GNOME Shell's seat got no keyboard"
  # Its XWayland, for X11 applications beside the Wayland ones, as in a GNOME session: the display
  # and the authority file are the arguments the shell gives the Xwayland it starts.
  local xwayland="" auth="" child i args
  for i in $(seq 100); do
    for child in $(childrenOf "$shell"); do
      args=$({ tr '\0' '\n' <"/proc/$child/cmdline"; } 2>/dev/null) || continue
      [[ $(sed -n 1p <<<"$args") == *Xwayland ]] || continue
      xwayland=$(sed -n 2p <<<"$args")
      auth=$(grep -A1 -x -- -auth <<<"$args" | sed -n 2p)
    done
    [ -n "$xwayland" ] && break
    sleep 0.1
  done
  [[ $xwayland == :[0-9]* ]] || die "GNOME Shell started no XWayland (see $STATE/gnome-shell.log)"
  DISPLAY=$xwayland XAUTHORITY=$auth waitFor 10 xprop -root -len 0 _NET_SUPPORTED ||
    die "XWayland does not answer"
  writeEnv "WAYLAND_DISPLAY=wayland-kavio" "XDG_CURRENT_DESKTOP=GNOME" "DISPLAY=$xwayland" \
    "XAUTHORITY=$auth"
}

# Writes the environment lines (the session's own first), prints them and keeps the desktop.
writeEnv() {
  {
    local line
    for line in "$@"; do echo "$line"; done
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
    echo "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
    echo "KAVIO_DESKTOP=$KAVIO_DESKTOP"
  } >"$STATE/env"
  cat "$STATE/env"
  trap - EXIT
}

case "${1:-}" in
  start)
    [ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: desktop.sh start STATE_DIR [sway|mutter|kwin|gnome]"
    SESSION=${3:-x11}
    case "$SESSION" in x11 | sway | mutter | kwin | gnome) ;; *) die "unknown session $SESSION" ;; esac
    checkOutputs
    startDesktop "$2"
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: desktop.sh stop STATE_DIR"
    stopDesktop "$2"
    ;;
  run)
    shift
    [ "${1:-}" = "--" ] && shift
    [ $# -ge 1 ] || die "usage: desktop.sh run -- COMMAND ..."
    dir=$(mktemp -d /tmp/kavio-desktop.XXXXXX)
    trap 'stopDesktop "$dir"; rm -rf "$dir"' EXIT
    trap 'exit 130' INT TERM
    SESSION=x11
    (startDesktop "$dir") >/dev/null || exit 1
    set -a
    # shellcheck disable=SC1091
    . "$dir/env"
    set +a
    "$@"
    exit $?
    ;;
  *)
    die "usage: desktop.sh start STATE_DIR | stop STATE_DIR | run -- COMMAND ..."
    ;;
esac
