#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing:
#   scripts/setup.sh [more packages ...]
# As root it runs apt-get itself, otherwise through sudo. Where neither is
# possible it names the missing packages, says how to install them, and
# exits with status 1.
set -euo pipefail

packages=(cmake g++ ninja-build libgtest-dev e2fsprogs python3 man-db gettext diffutils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root:" >&2
  echo "    apt-get install ${missing[*]}" >&2
  echo "or, where sudo is set up:" >&2
  echo "    sudo apt-get install ${missing[*]}" >&2
  echo "then run this again." >&2
  exit 1
fi
# Another install on the machine holds dpkg's lock for a while: wait for it.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq "${missing[@]}"
