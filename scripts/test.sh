#!/usr/bin/env bash
# What `make test` runs, stage after stage; a stage that fails does not stop
# the next ones, and the closing report names every failure, every skipped test
# and every test that passed only on its second try.
#   tests  every test of the build folder
#   asan   every test again under AddressSanitizer and UndefinedBehaviorSanitizer
#          (windows drawn offscreen)
#   tsan   the tests of the libraries that run threads, under ThreadSanitizer
#   fuzz   every fuzzer for FUZZ_SECONDS (default 20), from the committed corpus
# usage: scripts/test.sh <build> <asan build> <tsan build> [jobs]
# Environment: CTEST_ARGS (added to every ctest run), STAGES (default "tests asan tsan fuzz").
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; asan="$2"; tsan="$3"; jobs="${4:-$(nproc)}"
stages=(${STAGES:-tests asan tsan fuzz})
mkdir -p "$build"
record="$(cd "$build" && pwd)/test-record.jsonl"
rm -f "$record"
# The tests' npm packages, where `make deps-test` put them, for every build folder's tests.
export PELLAMO_NPM_DIR="${PELLAMO_NPM_DIR:-$(cd "$build" && pwd)/npm}"
read -r -a extra <<<"${CTEST_ARGS:-}"

# Tests that talk to local servers and daemons get a second try; nothing else does.
retry='^(platform-net|platform-httpd|transfer|journeys)(-window)?$|-live'
# The libraries that run threads of their own, and their tests' labels.
thread_targets=(test_platform_net test_platform_httpd test_platform_dispatch test_platform_archive
                test_downloads_engine test_downloads_engine_live engine_restart_helper test_transfer)
thread_labels='^(platform-net|platform-httpd|platform-dispatch|platform-archive|downloads-engine|downloads-engine-live|transfer)$'

# A stage whose build failed: one failure in the record.
failed_stage() {
  printf '{"stage": "%s", "passed": [], "failed": ["(%s)"], "skipped": [], "second_try": []}\n' "$1" "$2" >>"$record"
}

configure() {  # <folder> <cmake options...>
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

stage() {
  case "$1" in
    tests)
      python3 "$root/scripts/ctest-run.py" "$build" --stage tests --record "$record" --retry "$retry" \
        --jobs "$jobs" -- "${extra[@]}" ;;
    asan)
      if configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DPELLAMO_SANITIZE=ON && cmake --build "$asan" -j "$jobs"; then
        ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
          python3 "$root/scripts/ctest-run.py" "$asan" --stage asan --record "$record" --retry "$retry" \
          --jobs "$jobs" -- "${extra[@]}"
      else
        failed_stage asan "the AddressSanitizer build failed"
      fi ;;
    tsan)
      if configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DPELLAMO_TSAN=ON \
          && cmake --build "$tsan" -j "$jobs" --target "${thread_targets[@]}"; then
        TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp" \
          python3 "$root/scripts/ctest-run.py" "$tsan" --stage tsan --record "$record" --retry "$retry" \
          --jobs "$jobs" -- -L "$thread_labels" "${extra[@]}"
      else
        failed_stage tsan "the ThreadSanitizer build failed"
      fi ;;
    fuzz)
      FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash "$root/scripts/fuzz.sh" --record "$record" ;;
    *) failed_stage "$1" "no such stage" ;;
  esac
}

for s in "${stages[@]}"; do
  echo; echo "==== $s"
  stage "$s"
done
python3 "$root/scripts/test-report.py" "$record" "${stages[@]}"
