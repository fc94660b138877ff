# Front door for the CMake build: `make` builds every program into build/bin/,
# `make check` builds and runs the whole test suite through CTest.
# `make check SANITIZE=1` does the same in build-san/ with AddressSanitizer and
# UndefinedBehaviorSanitizer; `make check SANITIZE=clang` too, built by clang
# (whose checks differ from gcc's) in build-clang-san/; `make check-hostile`
# builds in build-hostile/ (build-hostile-clang/ with SANITIZE=clang), with
# the same sanitizers, only the hostile-input tests (damaged files, fuzz
# regressions) and what they run, and runs them.

DEB_DEPS := g++ cmake ninja-build zlib1g-dev libzstd-dev libgtest-dev pkg-config qemu-user \
	    libc6-dev-ppc64-cross libc6-dev-ppc64el-cross libc6-dev-powerpc-cross python3-pyelftools \
	    libgcc-12-dev-ppc64-cross libstdc++-12-dev-ppc64-cross libgcc-12-dev-powerpc-cross clang llvm lld zstd

# clang and its sanitizer runtimes, for the clang-built checking trees and the
# fuzz targets.
CLANG_DEPS := clang libclang-rt-14-dev

HOSTILE_DIR := build-hostile
HOSTILE_ENV :=
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-san
CMAKE_EXTRA := -DVELTRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(SANITIZE),clang)
BUILD_DIR ?= build-clang-san
CMAKE_EXTRA := -DVELTRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
CONFIGURE_ENV := CC=clang CXX=clang++
HOSTILE_DIR := build-hostile-clang
HOSTILE_ENV := $(CONFIGURE_ENV)
DEB_DEPS += $(CLANG_DEPS)
else
BUILD_DIR ?= build
CMAKE_EXTRA := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# A compiler cache, where the machine has one, shares objects between trees.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_EXTRA += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
endif

.PHONY: all check check-hostile deps configure clean bench fuzz demo

all: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

check: all
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# A small C program compiled to assembly by clang, assembled by tessa, linked
# by zelk against the ppc64 cross C library (dynamically, then statically)
# and run under qemu.
demo: all
	sh examples/demo.sh dynamic $(CURDIR)/$(BUILD_DIR)/bin $(CURDIR)/$(BUILD_DIR)/demo/dynamic
	sh examples/demo.sh static $(CURDIR)/$(BUILD_DIR)/bin $(CURDIR)/$(BUILD_DIR)/demo/static

check-hostile: deps
	@if [ ! -f $(HOSTILE_DIR)/build.ninja ]; then \
	  $(HOSTILE_ENV) cmake -S . -B $(HOSTILE_DIR) -G Ninja -DVELTRA_SANITIZE=ON -DVELTRA_HOSTILE_ONLY=ON \
	    -DCMAKE_BUILD_TYPE=Debug; \
	fi
	cmake --build $(HOSTILE_DIR) -j $(JOBS) --target hostile_tests
	ctest --test-dir $(HOSTILE_DIR) --output-on-failure -j $(JOBS) -L hostile

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  $(CONFIGURE_ENV) cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_EXTRA); \
	fi

# Install whatever Debian build dependency is missing (needs root or sudo).
deps:
	@missing=""; \
	for p in $(DEB_DEPS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing build dependencies:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# Benchmarks (Google Benchmark) in build-bench/bench/; not part of the test suite.
bench: deps
	@if [ ! -f build-bench/build.ninja ]; then \
	  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRA_BENCH=ON -DBUILD_TESTING=OFF; \
	fi
	cmake --build build-bench -j $(JOBS)

# libFuzzer targets in build-fuzz/fuzz/, built with clang; run one with
# build-fuzz/fuzz/<name> -max_total_time=600 <corpus dir>.
fuzz: DEB_DEPS += $(CLANG_DEPS)
fuzz: deps
	@if [ ! -f build-fuzz/build.ninja ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_FUZZ=ON; \
	fi
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-san build-clang-san build-hostile build-hostile-clang build-bench build-fuzz
