# Pellamo: make run | make test | make bench [B=name] | make fuzz | make install | make screenshots
BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps build run test test-asan bench fuzz install screenshots clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

# Every test, then the tests of the libraries that open no window again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests that talk to local
# servers and daemons can lose a race on a heavily loaded machine: a test that
# fails is run once more, and fails the run only if it fails again.
test: build
	cd $(BUILD) && ctest --output-on-failure --repeat until-pass:2 -j $(JOBS) $(CTEST_ARGS)
	$(MAKE) test-asan

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLAMO_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --repeat until-pass:2 -j $(JOBS) -LE window $(CTEST_ARGS)

bench: build
	bash scripts/bench.sh $(BUILD) $(B)

fuzz: deps
	bash scripts/fuzz.sh

# Pictures of the real program under Xvfb into docs/ (for the README).
screenshots: build
	bash scripts/screenshots.sh $(BUILD)

install: build
	bash scripts/install-desktop.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
