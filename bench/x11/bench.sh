#!/bin/bash
# X11 capture and background typing of the agent against ImageMagick's import and xdotool, side by
# side on one private desktop. Not a test: prints figures.
#   bench/x11/bench.sh [path/to/kavio-agent] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/deps.sh"
# The two tools compared against, and the desktop with its observers.
kavio_install_deps "${KAVIO_DESKTOP_PACKAGES[@]}" imagemagick xdotool
agent=${1:-$here/../../build/kavio-agent}
exec /usr/bin/python3 "$here/bench.py" "$agent" "${2:-7}"
