#!/usr/bin/env bash
# Installs the Debian packages that building and testing the board need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev libncurses-dev libvterm-dev
  lrzsz sharutils zip unzip procmail util-linux
  libgmime-3.0-dev exim4-daemon-light
  openssh-server openssh-client
  clang libclang-rt-14-dev
  libacl1-dev liblockfile-dev liblockfile-bin socat procps
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
