#!/bin/bash
# Calls to one long-lived `kavio-agent mcp` server against one-shot `kavio-agent CMD JSON` runs,
# alternating, on a private desktop; and the size of app_screenshot's inline picture. Not a test:
# prints figures.
#   bench/mcp/bench.sh [build directory or path/to/kavio-agent] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/deps.sh"
kavio_install_deps "${KAVIO_DESKTOP_PACKAGES[@]}" mousepad python3-pyqt5
agent=${1:-$here/../../build/kavio-agent}
[ -d "$agent" ] && agent=$agent/kavio-agent
exec /usr/bin/python3 "$here/bench.py" "$agent" "${2:-15}"
