#!/usr/bin/env bash
# Runs every benchmark (or the one named) from the build folder. Each prints
# lines "bench: <name> = <value> <unit> (goal <op> <target>)".
set -uo pipefail
build="${1:-build}"; only="${2:-}"
rc=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name="$(basename "$b")"; name="${name#bench_}"
  if [ -n "$only" ] && [ "$only" != "$name" ]; then continue; fi
  echo "== $name"
  "$b" || rc=1
done
exit $rc
