# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by scripts/run, scripts/test and scripts/demo.

# To build the agent and its tests.
KAVIO_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config scdoc dpkg-dev file
  nlohmann-json3-dev libicu-dev libpng-dev libatspi2.0-dev libx11-dev libxcomposite-dev
  libxres-dev libgtest-dev libbenchmark-dev
)
# To check the format and run clang-tidy, as CI does.
KAVIO_CHECK_PACKAGES=(clang-format clang-tidy)
# To start a private desktop with real applications, and to observe them in tests.
KAVIO_DESKTOP_PACKAGES=(
  xvfb dbus-x11 dbus at-spi2-core openbox x11-utils x11-xserver-utils gtk-3-examples zenity xterm
  python3 python3-pyatspi python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0 libatk-adaptor xdotool
  python3-png tk
)
# The applications of the end-to-end matrix, one to three per toolkit: GTK 3, GTK 4, Qt 5 and 6,
# Firefox, LibreOffice, Java Swing with the ATK wrapper; stress-ng keeps the machine busy while
# the editors are typed into; sway (with wtype as its seat's keyboard, Qt's Wayland plugin, and
# grim to read the screen's pixels), mutter and KWin (on Mesa's software renderer, with
# kscreen-doctor to set its outputs' scales and places) for the Wayland sessions.
KAVIO_MATRIX_PACKAGES=(
  mousepad gtk-4-examples gir1.2-gtk-4.0 gnome-calculator gnome-text-editor nautilus featherpad
  python3-pyqt5 python3-pyqt6
  firefox-esr chromium evince kwrite dolphin keepassxc xfce4-terminal geany gimp libgail-common
  libreoffice-writer libreoffice-calc libreoffice-gtk3 default-jdk libatk-wrapper-java
  libatk-wrapper-java-jni stress-ng
  sway wtype qtwayland5 grim mutter kwin-wayland libgl1-mesa-dri libkf5screen-bin gnome-shell
  libglib2.0-bin
)

# What the installed package's test needs besides the package (tests/package): a private X
# desktop with one GTK 3 application, its observer, and man to render the manual page. No build
# tools: the package's Depends must bring the rest.
KAVIO_PACKAGE_TEST_PACKAGES=(
  xvfb dbus-x11 dbus at-spi2-core openbox x11-utils gtk-3-examples libatk-adaptor
  python3 python3-pyatspi python3-gi gir1.2-atspi-2.0 python3-png man-db
)

# The MCP client of the end-to-end tests runs on Node.js; the client itself comes from the npm
# registry, pinned by tests/e2e/mcp/package-lock.json (kavio_install_mcp_client).
KAVIO_CLIENT_PACKAGES=(nodejs npm)

# kavio_install_deps PACKAGE...: installs whichever are missing. As root it runs apt-get; otherwise
# it prints the command to run and fails.
kavio_install_deps() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >&2 && apt-get install -y --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing Debian packages. Run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# kavio_build DIR [CMAKE ARGS...]: configures (again, so that a build made before takes the options
# given now) and builds.
kavio_build() {
  local dir=$1
  shift
  cmake -S "$KAVIO_ROOT" -B "$dir" -G Ninja "$@" >&2 || return 1
  ninja -C "$dir" >&2
}

# kavio_install_mcp_client: Node.js and npm (a Node.js from elsewhere that brings its own npm is
# kept), then the pinned client packages, installed from the lock file only.
kavio_install_mcp_client() {
  kavio_install_deps nodejs || return 1
  command -v npm >/dev/null || kavio_install_deps npm || return 1
  (cd "$KAVIO_ROOT/tests/e2e/mcp" && npm ci --no-audit --no-fund --loglevel=error) >&2
}

KAVIO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
