#!/usr/bin/env bash
# Installs everything Dusklight needs to build, run and test on Debian 12: the host's
# libraries, the tools the test layers drive (Xvfb, D-Bus, dconf, WebKitWebDriver) and
# the page's npm packages. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format clang-tidy-16
  clang-16 libclang-rt-16-dev  # the bridge fuzzer (make fuzz): clang with libFuzzer
  # host libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev
  # the URL reader of the scope checks, compiled into both platforms' builds
  libboost-url1.81-dev
  libspdlog-dev libfmt-dev libasio-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  libdbusmenu-glib-dev
  # the command line's options, a header-only parser that the Windows cross build uses too
  libcxxopts-dev
  # running and system tests: a display, a private session bus, real GSettings, a driver
  xvfb xauth x11-utils xcompmgr dbus dbus-x11 dconf-gsettings-backend dconf-cli
  gsettings-desktop-schemas libglib2.0-bin webkit2gtk-driver imagemagick
  # the other desktops' settings back ends the colour-mode tests write to, and the desktop portal
  # that reads them back
  cinnamon-desktop-data mate-desktop-common xfconf libxfconf-0-3 xdg-desktop-portal xdg-desktop-portal-gtk
  # KDE Plasma's own colour-scheme tool (plasma-apply-colorscheme) and the Breeze schemes it applies:
  # about 340 packages and 1 GB with Qt and KDE's frameworks, no Plasma shell
  plasma-workspace breeze
  # the package: its checks and the icons made for it
  lintian appstream desktop-file-utils librsvg2-bin
  # the stand-in tray panel of the system tests (tests/system/sni.py)
  python3-gi
  fonts-dejavu-core
  # a real window manager with focus-stealing prevention, for the focus and placement tests
  openbox
  # key presses from the X server itself, for the keyboard tests that WebDriver's keys miss
  xdotool
  # the window as a screen reader finds it: the AT-SPI bus and its Python client
  at-spi2-core python3-pyatspi
  # the Wayland layer: a headless wlroots compositor, its screenshots, and the account it runs as
  sway grim passwd
  # the screenshots show Japanese and Chinese texts, not boxes
  fonts-noto-cjk
  # the fake weather service's throwaway certificate
  openssl
  # the zones the clock tests compute daylight-saving changes for
  tzdata
  # the locales' sources, from which the language tests make the locales they start the program in
  locales
)
# The Windows backend's cross compiler and Wine to run its tests. Taken with Wine's recommended
# packages (its X11, GL and font pieces), as the tests were proven with them.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_windows=()
for p in "${windows_packages[@]}"; do
  installed "$p" || missing_windows+=("$p")
done
# The page build needs Node and npm; Debian's are taken only when the machine has none, so a
# newer Node that is already there is not replaced.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} + ${#missing_windows[@]})); then
  echo "install-deps: installing ${missing[*]} ${missing_windows[*]}"
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if ((${#missing[@]})); then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if ((${#missing_windows[@]})); then
    $SUDO apt-get install -y -qq "${missing_windows[@]}" >/dev/null
  fi
fi

# The Windows build restores the WebView2 SDK (a NuGet package) with the .NET SDK's client.
command -v dotnet >/dev/null 2>&1 || echo "install-deps: the Windows build needs the .NET SDK (dotnet) to restore the WebView2 SDK; install it (https://dot.net) before configuring windows-test" >&2

# Vite needs Node 20.19 or later; Debian 12's own Node is 18.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "install-deps: the page build needs Node.js 20.19 or later; this machine has $(node --version)" >&2
  exit 1
fi

if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
  echo "install-deps: installing the page's npm packages"
  (cd page && npm ci --no-audit --no-fund --loglevel=error)
fi
