#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# FUZZ_SECONDS (default 60), all at once. Every kept crash in
# fuzz/regressions/<target>/ is replayed first; new crashes land in
# build-fuzz/crashes/<target>/ and make the script fail.
# usage: scripts/fuzz.sh [--record FILE]
#   --record: a brief run for `make test`: each target starts from the committed
#   corpus alone, and the outcome is appended to FILE as a stage record
#   (see scripts/ctest-run.py), one entry per target.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"
record=""
[ "${1:-}" = "--record" ] && record="$2"

fail_build() {
  echo "fuzz: $1"
  [ -n "$record" ] && printf '{"stage": "fuzz", "passed": [], "failed": ["(%s)"], "skipped": [], "second_try": []}\n' "$1" >>"$record"
  exit 1
}

command -v clang++ >/dev/null || fail_build "clang++ is missing (bash scripts/install-deps.sh test)"
cmake -S "$root" -B "$build" -G Ninja -DPELLAMO_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || fail_build "the fuzzers' build could not be configured"
targets=()
for src in "$root"/fuzz/*_fuzzer.cpp; do
  name="$(basename "$src" _fuzzer.cpp)"; targets+=("$name")
done
cmake --build "$build" --target "${targets[@]/#/fuzz_}" || fail_build "the fuzzers' build failed"

declare -A broken=()
for t in "${targets[@]}"; do
  regressions=("$root/fuzz/regressions/$t"/*)
  if [ -e "${regressions[0]}" ]; then
    "$build/fuzz/fuzz_$t" "${regressions[@]}" >"$build/$t-regressions.log" 2>&1 \
      || { echo "fuzz: $t fails a kept regression case, see $build/$t-regressions.log"; broken[$t]=1; }
  fi
done

pids=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  if [ -n "$record" ]; then corpus="$build/brief-corpus/$t"; rm -rf "$corpus"; fi
  rm -rf "$build/crashes/$t"
  mkdir -p "$corpus" "$build/crashes/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$corpus" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  wait "${pids[$i]}" || broken[$t]=1
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/$t.log" | grep -Eo '[0-9]+$')"
  crashes="$(find "$build/crashes/$t" -type f | wc -l)"
  echo "fuzz: $t runs=${runs:-?} crashes=$crashes seconds=$seconds"
  if [ "$crashes" -ne 0 ]; then
    broken[$t]=1
    echo "fuzz: $t crashed; the input is in $build/crashes/$t/, the report in $build/$t.log"
    tail -n 30 "$build/$t.log"
  fi
done

if [ -n "$record" ]; then
  python3 - "$record" "${!broken[@]}" -- "${targets[@]}" <<'PY'
import json, sys
args = sys.argv[2:]
cut = args.index("--")
broken, targets = set(args[:cut]), args[cut + 1:]
with open(sys.argv[1], "a") as f:
    f.write(json.dumps({"stage": "fuzz", "passed": sorted("fuzz_" + t for t in targets if t not in broken),
                        "failed": sorted("fuzz_" + t for t in broken), "skipped": [], "second_try": []}) + "\n")
PY
fi
[ ${#broken[@]} -eq 0 ]
