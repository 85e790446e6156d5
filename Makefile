# Two commands for a user: `make run` and `make test`. Each installs what is
# missing (Debian packages), configures and builds, then runs the tour or the
# whole test suite.

BUILD     ?= build
BUILD_SAN ?= build-sanitize
BUILD_CUDA ?= build-cuda
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES  := cmake g++ make pkg-config gettext python3 \
             libgtest-dev libgmock-dev libbenchmark-dev \
             libopenblas-dev libfftw3-dev libboost-context-dev libedit-dev \
             clang libclang-rt-14-dev

.PHONY: all deps configure build run test test-large test-sanitize cuda-build bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zelvan examples/tour.zv

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE large

# Kernels at the 2^24 element boundary: several hundred MiB per case.
test-large: build
	cd $(BUILD) && ctest --output-on-failure -L large

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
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

bench: build
	bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_CUDA)
