#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, and only those missing.
# usage: scripts/install-deps.sh [run|test|bench]   (default: run)
#   run    to build and run the program                     scripts/deps/run.txt
#   test   the above, and to run the tests                  + scripts/deps/test.txt, npm.txt
#   bench  the above, and to benchmark and fuzz at length   + scripts/deps/bench.txt
# Lists hold one package a line, '#' starts a comment. Packages are installed
# with sudo when not root; npm packages go to PELLAMO_NPM_DIR (default: the
# user's cache folder), never to a system folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
purpose="${1:-run}"
case "$purpose" in
  run) lists=(run) ;;
  test) lists=(run test) ;;
  bench) lists=(run test bench) ;;
  *) echo "install-deps: unknown purpose '$purpose' (run, test or bench)" >&2; exit 2 ;;
esac

# The entries of a list, without comments and blank lines.
entries() {
  while IFS= read -r line; do
    line="${line%%#*}"; line="$(echo "$line" | xargs)"
    [ -n "$line" ] && echo "$line"
  done < "$1"
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

apt_install() {
  local SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
for list in "${lists[@]}"; do
  while IFS= read -r pkg; do
    installed "$pkg" || missing+=("$pkg")
  done < <(entries "$here/deps/$list.txt")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything to $purpose is installed"
else
  echo "install-deps: installing ${missing[*]}"
  apt_install "${missing[@]}"
fi

# npm packages used by the browser end-to-end tests, kept out of the source tree
# and out of system folders.
if [ "$purpose" != run ] && [ -s "$here/deps/npm.txt" ]; then
  # Debian's nodejs comes without npm (other builds of nodejs carry their own).
  command -v npm >/dev/null || apt_install npm
  npmdir="${PELLAMO_NPM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pellamo/npm}"
  mkdir -p "$npmdir"
  while IFS= read -r pkg; do
    [ -d "$npmdir/node_modules/${pkg%@*}" ] && continue
    echo "install-deps: installing $pkg (npm) into $npmdir"
    (cd "$npmdir" && npm install --silent --no-audit --no-fund "$pkg" >/dev/null)
  done < <(entries "$here/deps/npm.txt")
fi
