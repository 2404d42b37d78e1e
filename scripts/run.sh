#!/usr/bin/env bash
# Starts the application from the build folder.
set -euo pipefail
build="${1:-build}"
exe="$build/src/app/pellamo"
if [ ! -x "$exe" ]; then
  echo "pellamo: the application is not built yet in $build"; exit 1
fi
exec "$exe" "${@:2}"
