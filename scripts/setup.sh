#!/usr/bin/env bash
# Installs, only when missing, every Debian package that building, testing
# and benchmarking need. Idempotent; takes a moment when all is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libsqlite3-dev libicu-dev
  libsimdjson-dev libmimalloc-dev python3 python3-jsonschema
  libhowardhinnant-date-dev tzdata unicode-data unzip mold
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n qt6-svg-dev qt6-image-formats-plugins libgl-dev fonts-dejavu-core xvfb xauth
  xdg-utils libglib2.0-bin fonts-inter fonts-noto-color-emoji
)

# One query for all of them (a query per package took seconds); a package
# dpkg does not know is left out of its answer, and so counts as missing.
installed=" $(dpkg-query -W -f='${Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/^install ok installed //p' | tr '\n' ' ') " || true
missing=()
for package in "${packages[@]}"; do
  if [[ "$installed" != *" $package "* ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
