# Pellamo: make run | make test | make bench [B=name] | make fuzz | make install | make screenshots | make format
BUILD     ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS      ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps deps-test deps-bench build build-app run test test-asan bench fuzz install screenshots format clean

# What each purpose needs, installed when missing (scripts/deps/*.txt): running
# the program needs the first list, testing the first two, benchmarking and
# fuzzing at length all three. npm packages go under the build folder.
deps:
	bash scripts/install-deps.sh run
deps-test:
	PELLAMO_NPM_DIR=$(abspath $(BUILD))/npm bash scripts/install-deps.sh test
deps-bench:
	PELLAMO_NPM_DIR=$(abspath $(BUILD))/npm bash scripts/install-deps.sh bench

# The program alone: no tests, no GoogleTest.
build-app: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPELLAMO_WERROR=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target pellamo

# The program, its tests and its benchmarks.
build: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPELLAMO_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build-app
	bash scripts/run.sh $(BUILD)

# Every test; every test again under AddressSanitizer and UndefinedBehaviorSanitizer
# (windows drawn offscreen); the tests of the libraries that run threads under
# ThreadSanitizer; every fuzzer briefly. Only tests that talk to local servers and
# daemons get a second try, and the closing report names every test that needed
# it, every skipped test and every failure. STAGES="tests asan" runs only those.
test: build
	CTEST_ARGS="$(CTEST_ARGS)" bash scripts/test.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(JOBS)

test-asan: deps-test
	STAGES=asan CTEST_ARGS="$(CTEST_ARGS)" bash scripts/test.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(JOBS)

bench: deps-bench build
	bash scripts/bench.sh $(BUILD) $(B)

fuzz: deps-bench
	bash scripts/fuzz.sh

# Pictures of the real program under Xvfb into docs/ (for the README).
screenshots: build
	bash scripts/screenshots.sh $(BUILD)

install: build-app
	bash scripts/install-desktop.sh $(BUILD)

# The house style (.clang-format) on every C++ file; the tests check it.
format:
	bash scripts/format.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
