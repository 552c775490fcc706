#!/usr/bin/env bash
# Installs the Debian packages Quillo needs to build, run and test, and only those that
# are missing. Non-interactive; goes through sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make python3
  libexpected-dev nlohmann-json3-dev libpugixml-dev libpcre2-dev libsqlite3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool webkit2gtk-driver x11-utils
  dosfstools fusefat exfatprogs exfat-fuse fuse3
  libxxhash-dev xxhash ccache
  dpkg-dev file desktop-file-utils help2man lintian
  python3-click python3-lxml python3-pathspec python3-xxhash python3-dateutil
  python3-requests python3-packaging
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(hyperfine mediainfo ffmpeg)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The interface's typefaces come from npm; any Node.js with npm will do.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ "$(id -u)" != 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
