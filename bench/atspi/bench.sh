#!/bin/bash
# Agent walk versus a pyatspi reference walker on a private desktop. Not a test: prints figures.
#   bench/atspi/bench.sh [path/to/kavio-agent] [runs] [gtk3|matrix|startup]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/deps.sh"
kavio_install_deps "${KAVIO_DESKTOP_PACKAGES[@]}" "${KAVIO_MATRIX_PACKAGES[@]}"
agent=${1:-$here/../../build/kavio-agent}
exec /usr/bin/python3 "$here/bench.py" "$agent" "${2:-7}" "${3:-gtk3}"
