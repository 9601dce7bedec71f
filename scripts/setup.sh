#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent; runs as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtquickcontrols2-5-dev qttools5-dev-tools
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-layouts qml-module-qtquick-templates2 qml-module-qtgraphicaleffects
  qml-module-qt-labs-settings qml-module-qt-labs-platform qml-module-qttest
  libqt5svg5 libgl1-mesa-dri
  libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev
  7zip libcpp-httplib-dev nginx-light curl
  xvfb xauth x11-utils fonts-noto-cjk python3 python3-fonttools python3-pil
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 osslsigncode openssl
  iproute2 procps time
  python3-numpy python3-qrcode
  xdotool
  libzip-dev
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
