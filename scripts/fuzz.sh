#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# FUZZ_SECONDS (default 60), all at once. Every kept crash in
# fuzz/regressions/<target>/ is replayed first; new crashes land in
# build-fuzz/crashes/<target>/ and make the script fail.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (bash scripts/install-deps.sh)"; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DPELLAMO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
targets=()
for src in "$root"/fuzz/*_fuzzer.cpp; do
  name="$(basename "$src" _fuzzer.cpp)"; targets+=("$name")
done
cmake --build "$build" --target "${targets[@]/#/fuzz_}" || exit 1

rc=0
for t in "${targets[@]}"; do
  regressions=("$root/fuzz/regressions/$t"/*)
  if [ -e "${regressions[0]}" ]; then
    "$build/fuzz/fuzz_$t" "${regressions[@]}" >"$build/$t-regressions.log" 2>&1 \
      || { echo "fuzz: $t fails a kept regression case, see $build/$t-regressions.log"; rc=1; }
  fi
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  wait "${pids[$i]}" || rc=1
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/$t.log" | grep -Eo '[0-9]+$')"
  crashes="$(find "$build/crashes/$t" -type f | wc -l)"
  echo "fuzz: $t runs=${runs:-?} crashes=$crashes seconds=$seconds"
  [ "$crashes" -eq 0 ] || rc=1
done
exit $rc
