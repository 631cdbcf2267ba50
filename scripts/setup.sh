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
  xdg-utils libglib2.0-bin fonts-inter fonts-noto-color-emoji dbus-daemon
  python3-sentencepiece python3-protobuf libsentencepiece-dev python3-onnx python3-numpy
  qt6-pdf-dev poppler-utils qpdf libfontconfig-dev libfreetype-dev fonts-liberation
  libgumbo-dev liburiparser-dev python3-html5lib python3-docx
  libzip-dev cmark-gfm pandoc libxml2-utils dbus-bin libcurl4-openssl-dev libreoffice-writer-nogui libmd4c-dev libpugixml-dev
  bubblewrap libseccomp-dev libidn2-dev pkg-config qt6-webengine-dev
)

# Node and npm, for the one runtime Debian lacks (below); a machine that has
# Node from elsewhere keeps it.
if ! command -v npm > /dev/null; then packages+=(nodejs npm); fi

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

# ONNX Runtime, which runs the embedding model of the semantic search, has no
# Debian package: its npm package ships the Linux library (and the Node
# binding the tests compare against). Its install script would download
# other builds, so it is skipped. Installed once per machine, outside the
# work tree, where the tests look for it.
onnxruntime_version=1.31.1
onnxruntime_dir=/opt/qavro/onnxruntime-node-$onnxruntime_version
if [ ! -f "$onnxruntime_dir/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1" ]; then
  echo "Installing onnxruntime-node $onnxruntime_version into $onnxruntime_dir"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO mkdir -p "$onnxruntime_dir"
  (cd "$onnxruntime_dir" && ONNXRUNTIME_NODE_INSTALL=skip $SUDO npm install --no-audit --no-fund --ignore-scripts \
    --loglevel=error "onnxruntime-node@$onnxruntime_version")
fi
