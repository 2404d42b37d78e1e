#!/usr/bin/env bash
# Starts the application from the build folder. Without a display it says so and stops.
set -euo pipefail
build="${1:-build}"
exe="$build/src/app/pellamo"
if [ ! -x "$exe" ]; then
  echo "pellamo: the application is not built yet in $build"; exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
pellamo: there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a desktop session, or on a machine without one under a virtual display:
  xvfb-run -s '-screen 0 1280x1024x24' make run
MSG
  exit 1
fi
exec "$exe" "${@:2}"
