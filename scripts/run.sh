#!/usr/bin/env bash
# Installs what is missing, builds a Release tree and starts Qavro as a first
# launch would: a "vardle:" link given as argument opens its object, else the
# most recent vault opens, else the first-run guide. A vault folder given as
# argument opens that vault.
#
#   bash scripts/run.sh [VAULT-FOLDER] [vardle://vault/<id>/object/<id>]
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it says so, starts the
# program under xvfb-run, writes a screenshot of the settled window and
# prints its path (QAVRO_SCREENSHOT chooses the file).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQAVRO_BUILD_TESTS=OFF -DQAVRO_BUILD_BENCH=OFF > /dev/null
cmake --build build/release --parallel "$(nproc)" --target qavro
program="$PWD/build/release/apps/desktop/linux/qavro"

# A folder argument is made absolute, so the program finds it whatever its
# working folder.
arguments=()
for argument in "$@"; do
  if [ -d "$argument" ]; then
    arguments+=("$(realpath "$argument")")
  else
    arguments+=("$argument")
  fi
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The desktop entry registers the "vardle:" scheme for this user.
  applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$applications"
  cp build/release/apps/desktop/linux/qavro.desktop "$applications/qavro.desktop"
  command -v update-desktop-database > /dev/null && update-desktop-database "$applications" || true
  exec "$program" "${arguments[@]}"
fi

screenshot="${QAVRO_SCREENSHOT:-$PWD/build/release/qavro-first-launch.png}"
echo "No display found: starting Qavro under xvfb-run; a screenshot of its window goes to $screenshot"
xvfb-run -a -s "-screen 0 1600x1000x24" "$program" "${arguments[@]}" --screenshot "$screenshot"
echo "Screenshot of the first launch: $screenshot"
