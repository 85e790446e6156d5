# Two commands for a user: `make run` and `make test`. Each installs what is
# missing (Debian packages), configures and builds, then runs the tour or the
# whole test suite.

BUILD     ?= build
BUILD_SAN ?= build-sanitize
BUILD_CUDA ?= build-cuda
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
# What building and running the shell and the toolbox needs.
RUN_PACKAGES  := cmake g++ make gettext \
                 libopenblas-dev libfftw3-dev libboost-context-dev libedit-dev
# What the test suite and the benchmarks need on top: GoogleTest, Google
# Benchmark, python3 (terminal and locale tests), locales (the comma-decimal
# locale the locale test generates) and clang with its libFuzzer runtime (the
# parser fuzz test; libclang-rt-dev follows Debian's default clang version).
TEST_PACKAGES := python3 locales libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev

.PHONY: all deps deps-test configure configure-test build build-test run test test-large test-sanitize cuda-build bench clean

all: build

# Checks the packages given as argument; installs the missing ones as root,
# otherwise prints the one line to run.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Some packages are missing. Install them with:"; \
	    echo "  sudo apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(RUN_PACKAGES))

deps-test:
	$(call install_missing,$(RUN_PACKAGES) $(TEST_PACKAGES))

# A new build directory for running only leaves the tests and benchmarks
# out; an existing one keeps its settings (make test turns them on).
configure: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD); \
	else \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAN_BUILD_TESTS=OFF -DZELVAN_BUILD_BENCH=OFF; \
	fi

configure-test: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAN_BUILD_TESTS=ON -DZELVAN_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-test: configure-test
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zelvan examples/tour.zv

test: build-test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE large

# Kernels at the 2^24 element boundary: several hundred MiB per case.
test-large: build-test
	cd $(BUILD) && ctest --output-on-failure -L large

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps-test
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DZELVAN_SANITIZE=ON -DZELVAN_BUILD_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE large

# The toolbox against the real CUDA toolkit, where nvcc is on PATH: configured
# and built only (running it needs a GPU).
cuda-build: deps
	@if command -v nvcc >/dev/null 2>&1; then \
	  cmake -S . -B $(BUILD_CUDA) -DZELVAN_DEVICE=cuda -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
	  cmake --build $(BUILD_CUDA) -j $(JOBS); \
	else \
	  echo "cuda-build: nvcc not found on PATH, CUDA variant not built"; \
	fi

bench: build-test
	bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_CUDA)
