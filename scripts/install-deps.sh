#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing.
# Package lists live in scripts/deps/*.txt, one package a line, '#' comments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

wanted=()
for list in "$here"/deps/*.txt; do
  [ "$(basename "$list")" = npm.txt ] && continue  # npm packages, below
  while IFS= read -r line; do
    line="${line%%#*}"; line="$(echo "$line" | xargs)"
    [ -n "$line" ] && wanted+=("$line")
  done < "$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
else
  echo "install-deps: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages used by the browser end-to-end tests, kept out of the source tree.
if [ -f "$here/deps/npm.txt" ] && command -v npm >/dev/null; then
  npmdir="${PELLAMO_NPM_DIR:-/opt/pellamo-npm}"
  mkdir -p "$npmdir"
  while IFS= read -r line; do
    line="${line%%#*}"; line="$(echo "$line" | xargs)"
    [ -z "$line" ] && continue
    [ -d "$npmdir/node_modules/${line%@*}" ] || (cd "$npmdir" && npm install --silent --no-audit --no-fund "$line" >/dev/null)
  done < "$here/deps/npm.txt"
fi
