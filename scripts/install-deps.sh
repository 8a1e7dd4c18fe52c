#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
# As root it runs apt-get itself; otherwise it prints the command to run.
set -euo pipefail

packages=(
  cmake g++ make git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev liblz4-dev libdivsufsort-dev
  gcc-multilib g++-multilib libbenchmark-dev:i386 libgtest-dev:i386 libgmock-dev:i386 zlib1g-dev:i386 liblz4-dev:i386 libdivsufsort-dev:i386
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  osslsigncode openssl
  qemu-user
  libexpat1-dev python3-pefile python3-asn1crypto python3-debian diffoscope-minimal help2man man-db
  wine wine32:i386
  xvfb x11-utils xdotool imagemagick fonts-ipafont-gothic locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
i386_ready=1
dpkg --print-foreign-architectures | grep -qx i386 || i386_ready=0
locale_ready=1
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || locale_ready=0

if [ ${#missing[@]} -eq 0 ] && [ $i386_ready -eq 1 ] && [ $locale_ready -eq 1 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing build and test dependencies. Run as root:" >&2
  echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]:-locales}" >&2
  echo "  sudo sed -i 's/^# *ja_JP.UTF-8/ja_JP.UTF-8/' /etc/locale.gen && sudo locale-gen" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $i386_ready -eq 0 ]; then dpkg --add-architecture i386; fi
if [ ${#missing[@]} -gt 0 ] || [ $i386_ready -eq 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ $locale_ready -eq 0 ] || ! locale -a | grep -qi '^ja_JP\.utf-\?8$'; then
  sed -i 's/^# *\(ja_JP.UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
