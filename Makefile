# Quick start: `make run` and `make test` (see README.md).
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
NVCC  ?= $(shell command -v nvcc 2>/dev/null || ls /usr/local/cuda/bin/nvcc 2>/dev/null)

RELEASE_DIR := build/release
ASAN_DIR    := build/asan
NVCC_DIR    := build/nvcc

export ASAN_OPTIONS  := detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS  := exitcode=23

.PHONY: all setup setup-test build asan nvcc test test-release test-asan test-nvcc run clean

all: build

# The packages of the build alone (make run), and those of the tests too.
setup:
	@bash scripts/setup.sh

setup-test:
	@bash scripts/setup.sh test

build: setup-test
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON -DQV_OCTAVE=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

asan: setup-test
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

# Compiles and links every GPU unit, program and plug-in with nvcc against the
# real CUDA runtime. Nothing of it runs here: there is no GPU.
nvcc: setup
	cmake -S . -B $(NVCC_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_NVCC=ON \
	      -DCMAKE_CUDA_COMPILER=$(NVCC)
	cmake --build $(NVCC_DIR) -j $(JOBS)

test-release: build
	ctest --test-dir $(RELEASE_DIR) --output-on-failure -j $(JOBS)

test-asan: asan
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

test-nvcc:
	@if [ -n "$(NVCC)" ]; then $(MAKE) nvcc; \
	 else echo "nvcc not found: skipping the nvcc build"; fi

test: test-release test-asan test-nvcc

# The main job: the Rayleigh-Sommerfeld reference field of one rectangular
# piston (qvPlateTruth, default arguments), run in a fresh folder.
RUN_DIR := build/run

run: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target qvPlateTruth
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && $(abspath $(RELEASE_DIR))/bin/qvPlateTruth
	@echo "The field magnitude is in $(CURDIR)/$(RUN_DIR)/data-RS.vtk (legacy VTK)."

clean:
	rm -rf build
