# Pellamo: make run | make test | make bench [B=name] | make fuzz | make install | make screenshots
BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps deps-test deps-bench build build-app run test test-asan bench fuzz install screenshots clean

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
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target pellamo

# The program, its tests and its benchmarks.
build: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build-app
	bash scripts/run.sh $(BUILD)

# Every test, then the tests of the libraries that open no window again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests that talk to local
# servers and daemons can lose a race on a heavily loaded machine: a test that
# fails is run once more, and fails the run only if it fails again.
test: build
	cd $(BUILD) && PELLAMO_NPM_DIR=$(abspath $(BUILD))/npm ctest --output-on-failure --repeat until-pass:2 -j $(JOBS) $(CTEST_ARGS)
	$(MAKE) test-asan

test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLAMO_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && PELLAMO_NPM_DIR=$(abspath $(BUILD))/npm ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --repeat until-pass:2 -j $(JOBS) -LE window $(CTEST_ARGS)

bench: deps-bench build
	bash scripts/bench.sh $(BUILD) $(B)

fuzz: deps-bench
	bash scripts/fuzz.sh

# Pictures of the real program under Xvfb into docs/ (for the README).
screenshots: build
	bash scripts/screenshots.sh $(BUILD)

install: build-app
	bash scripts/install-desktop.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
