#!/bin/bash
# Runs inside the root made by tests/gnome-modules/run: a private session and system bus, a
# headless GNOME Shell with the extension, one GTK 3 window, and the calls. Stops what it started,
# by pid.
set -u
export XDG_RUNTIME_DIR=/tmp/rt; mkdir -p $XDG_RUNTIME_DIR; chmod 700 $XDG_RUNTIME_DIR
mkdir -p /tmp/cfg/glib-2.0/settings
printf "[org/gnome/shell]\nenabled-extensions=['kavio-agent@kavio.org']\ndisable-user-extensions=false\nwelcome-dialog-last-shown-version='999'\n" > /tmp/cfg/glib-2.0/settings/keyfile
cat > /tmp/sys.conf <<C
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/tmp/rt/sys</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/><allow send_type="signal"/><allow send_type="method_return"/><allow send_type="error"/><allow receive_type="method_call"/><allow receive_type="signal"/><allow receive_type="method_return"/><allow receive_type="error"/></policy></busconfig>
C
eval $(dbus-daemon --session --fork --print-address=1 --print-pid=1 | { read a; read p; echo "export DBUS_SESSION_BUS_ADDRESS=$a; SESSPID=$p"; })
SYS=$(dbus-daemon --config-file=/tmp/sys.conf --fork --print-address=1 --print-pid=1)
SYSADDR=$(echo "$SYS" | sed -n 1p); SYSPID=$(echo "$SYS" | sed -n 2p)
DBUS_SYSTEM_BUS_ADDRESS=$SYSADDR GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=/tmp/cfg XDG_DATA_DIRS=/ext:/usr/share XDG_SESSION_TYPE=wayland LIBGL_ALWAYS_SOFTWARE=1 \
  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display=wl > /tmp/shell.log 2>&1 &
SHELLPID=$!
for i in $(seq 150); do gdbus call --session -d org.kavio.AgentShell -o /org/kavio/AgentShell -m org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break; sleep 0.2; done
echo "--- info"; gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Extensions.GetExtensionInfo kavio-agent@kavio.org | tr ',' '\n' | grep -E "state|error"
WAYLAND_DISPLAY=wl GDK_BACKEND=wayland NO_AT_BRIDGE=1 python3 /ext/header_bar.py > /tmp/app.log 2>&1 &
APP=$!
sleep 4
echo "--- windows"; gdbus call --session -d org.kavio.AgentShell -o /org/kavio/AgentShell -m org.kavio.AgentShell1.Windows
ID=$(gdbus call --session -d org.kavio.AgentShell -o /org/kavio/AgentShell -m org.kavio.AgentShell1.Windows | grep -o '"id":[0-9]*' | head -1 | cut -d: -f2)
echo "--- capture $ID"; gdbus call --session -d org.kavio.AgentShell -o /org/kavio/AgentShell -m org.kavio.AgentShell1.Capture "uint64 $ID" | head -c 120; echo
echo "--- activate"; gdbus call --session -d org.kavio.AgentShell -o /org/kavio/AgentShell -m org.kavio.AgentShell1.Activate "uint64 $ID"
echo "--- from python (not the authorised program)"; python3 -c "
from gi.repository import Gio
b=Gio.bus_get_sync(Gio.BusType.SESSION)
try:
  b.call_sync('org.kavio.AgentShell','/org/kavio/AgentShell','org.kavio.AgentShell1','Windows',None,None,0,3000,None); print('ANSWERED')
except Exception as e: print('refused:', e)"
grep -i "kavio\|JS ERROR\|extension" /tmp/shell.log | head -10
kill $APP $SHELLPID $SESSPID $SYSPID 2>/dev/null; sleep 1; kill -9 $SHELLPID 2>/dev/null
