# The user's interface: build, run the bundled example, test, benchmark.
JOBS ?= 2
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

.PHONY: all deps build install run test test-release test-asan bench bench-micro fuzz format clean

all: build

deps:
	@scripts/install_deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Program, static and shared library, headers, CMake package, pkg-config file, Python module.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	$(BUILD)/zarvel_gen --nodes 3000 --seed 1 > $(BUILD)/example.hgr
	$(BUILD)/zarvel -h $(BUILD)/example.hgr -k 2 -p config/diffrating.ini

test: test-release test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZARVEL_SANITIZE=ON -DZARVEL_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure

# Partitions every .hgr of BENCH_DIR (default ../shared/bench) and checks it independently;
# results in $(BUILD)/bench/results.{csv,md,png}. SEEDS, EPSILONS, ZARVEL_ARGS tune the sweep.
bench: build
	@scripts/install_bench_deps.sh
	BUILD=$(abspath $(BUILD)) scripts/bench.sh

bench-micro: build
	$(BUILD)/zarvel_bench

# Reader fuzzers (clang + libFuzzer, installed on demand), FUZZ_SECONDS each, one at a time.
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
