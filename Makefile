# The two commands of the README: `make run` and `make test`. Every build
# compiles through ccache when it is installed (scripts/setup installs it);
# see cmake/VeltraneCompilerCache.cmake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=ON
# What `make run` starts (scripts/run): the desktop program, the stand-in
# daemon and the screenshot tool. `make run` builds these alone; `make test`
# and `make build` build everything.
RUN_TARGETS = veltrane-runtime veltrane-standin veltrane-screenshot
# The fuzzing build keeps line tables only: enough for the reports' stacks,
# and quicker to compile than full debug information; -O1, as libFuzzer's
# documentation builds its targets, compiles quicker than -O2.
FUZZ_OPT_FLAGS = -O1 -g1 -DNDEBUG

.PHONY: all setup configure build build-run test run bench bench-configure fuzz fuzz-build clean

all: build

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build-run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

run: build-run
	./scripts/run $(BUILD)

# The benchmark build, without the tests. CI configures it too, so that a
# change to the build cannot break `make bench` unseen.
bench-configure: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_BENCH=ON -DVELTRANE_BUILD_TESTS=OFF

# Every benchmark runs; scripts/bench ends with status 1 when one failed,
# erred or could not run (a goal missed is reported, not failed).
bench: bench-configure
	cmake --build build-bench -j $(JOBS)
	./scripts/bench build-bench

# The libFuzzer targets in their own clang build. `make test` replays their
# corpora; `make fuzz` runs each target FUZZ_SECONDS (default 600) seconds.
FUZZ_SECONDS ?= 600
fuzz-build: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(FUZZ_OPT_FLAGS)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(FUZZ_OPT_FLAGS)"
	cmake --build build-fuzz -j $(JOBS) --target veltrane_fuzz_targets

fuzz: fuzz-build
	cd build-fuzz && VELTRANE_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure -V -j $(JOBS) -L fuzz

clean:
	rm -rf $(BUILD) build-bench build-asan build-fuzz
