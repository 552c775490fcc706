#!/usr/bin/env bash
# Installs the package `make deb` built with apt-get, as a user would, and checks what it
# installed: every program the build makes (the list the build writes) is installed with its
# manual page and answers --version, the desktop entry is valid, the icon is in the theme, and the
# desktop entry started with a folder (%F) opens the window under Xvfb. Removes the package
# afterwards, so the machine is left as it was. Run as root (or with sudo available).
set -euo pipefail
build="${1:-build}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$(realpath "$build/quillo_${version}_$(dpkg --print-architecture).deb")"
[[ -f "$deb" ]] || { echo "deb: $deb not found (run make deb)"; exit 1; }

sudo_cmd=()
[[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300)
work="$(mktemp -d)"
cleanup() {
  "${apt[@]}" remove quillo >/dev/null || echo "deb: could not remove the package"
  rm -rf "$work"
}
trap cleanup EXIT
"${apt[@]}" install --reinstall "$deb" >/dev/null

programs="$build/packaging/programs.txt"
[[ -s "$programs" ]] || { echo "deb: $programs not found (configure the build)"; exit 1; }
installed="$(dpkg -L quillo)"
while read -r tool; do
  [[ -n "$tool" ]] || continue
  grep -qx "/usr/bin/$tool" <<<"$installed" || { echo "deb: $tool is not in the package"; exit 1; }
  grep -qx "/usr/share/man/man1/$tool.1.gz" <<<"$installed" ||
    { echo "deb: $tool has no manual page"; exit 1; }
  got="$("/usr/bin/$tool" --version)"
  [[ "$got" == "$tool $version" ]] || { echo "deb: $tool --version said '$got'"; exit 1; }
done <"$programs"
desktop-file-validate /usr/share/applications/quillo.desktop
[[ -f /usr/share/icons/hicolor/256x256/apps/quillo.png ]] || { echo "deb: no icon"; exit 1; }

# The desktop entry as a desktop starts it, with a folder for %F; the window must map.
mkdir "$work/card"
XDG_CONFIG_HOME="$work/config" HOME="$work" QUILLO_MEMORY_DB="$work/quillo.db" \
  xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
    gio launch /usr/share/applications/quillo.desktop "$1"
    for _ in $(seq 150); do
      wid="$(xdotool search --onlyvisible --name "^Pellix \| Quillo$" 2>/dev/null | head -n1)"
      if [[ -n "$wid" ]]; then
        kill "$(xdotool getwindowpid "$wid")"
        exit 0
      fi
      sleep 0.2
    done
    echo "deb: the installed window did not open"
    exit 1' _ "$work/card"
echo "deb: $(basename "$deb") installs; the installed window starts with a folder"
