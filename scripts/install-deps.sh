#!/usr/bin/env bash
# Installs every Debian package and the pinned npm package that the build, the tests and the test servers need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev llvm
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qtkeychain-qt6-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  libssl-dev libgmime-3.0-dev libgsasl-dev libcurl4-openssl-dev libc-ares-dev libsqlite3-dev
  nlohmann-json3-dev libpugixml-dev libre2-dev libfmt-dev libgumbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth openbox xdotool x11-utils at-spi2-core python3-dbus
  gnome-keyring libsecret-1-0 libsecret-tools dbus-daemon
  dovecot-imapd dovecot-core python3-aiosmtpd dnsmasq-base openssl
  nodejs time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm comes with some nodejs builds and is a package of its own in others.
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The Debian dovecot packages start a system-wide daemon; the tests run their own instances.
  if command -v systemctl >/dev/null && systemctl is-active --quiet dovecot 2>/dev/null; then
    "${sudo_cmd[@]}" systemctl stop dovecot || true
    "${sudo_cmd[@]}" systemctl disable dovecot || true
  fi
fi

# The icon set is pinned; the build embeds the SVGs from node_modules.
lucide_version=$(cat scripts/lucide-version)
installed=""
if [ -f third_party/node_modules/lucide-static/package.json ]; then
  installed=$(node -p "require('./third_party/node_modules/lucide-static/package.json').version" 2>/dev/null || true)
fi
if [ "$installed" != "$lucide_version" ]; then
  echo "install-deps: installing lucide-static@$lucide_version"
  mkdir -p third_party
  npm install --prefix third_party --no-save --no-audit --no-fund --silent "lucide-static@$lucide_version" >/dev/null
fi
