#!/usr/bin/env bash
# Pictures of the real program under Xvfb, for the README: docs/*.png. The
# player draws its video through libmpv into its window, as for a user, and its
# picture is taken from the display.
# usage: scripts/screenshots.sh <build dir> [folder for the window checks]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/docs"
env=(PELLAMO_SHOTS_DIR="$root/docs" QT_QPA_PLATFORM=xcb)
if [ -n "${2:-}" ]; then
  mkdir -p "$2"
  env+=(PELLAMO_WINDOW_SHOTS_DIR="$2")
fi
env "${env[@]}" xvfb-run -a -s '-screen 0 1280x1024x24' \
  "$build/tests/journeys/test_journeys" --gtest_filter=Shots.TheProgramAsAUserSeesIt
# Small files: fewer colours where the tool is there.
if command -v pngquant >/dev/null; then
  for f in "$root"/docs/*.png; do pngquant --force --skip-if-larger --output "$f" 64 "$f" || true; done
fi
ls -l "$root"/docs/*.png
