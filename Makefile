# SPDX-License-Identifier: MIT
# Set-up, build, demo and tests on Debian 12. `make demo` and `make test` install
# what they need (as root, or through sudo) and build from scratch when needed.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
LIB_BUILD ?= build-lib
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

DEPS := g++ cmake ninja-build pkg-config libusb-1.0-0-dev umockdev libumockdev-dev \
        libdeflate-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev \
        python3 python3-numpy python3-pip python3-setuptools python3-venv help2man libgtk-3-dev xvfb xdotool xauth

# The Debian packages: debhelper builds them from a copy of the tree.
DEB_DEPS := debhelper dh-python dpkg-dev fakeroot help2man lintian

# The Windows DLL: cross-built with mingw-w64, tested under wine.
WIN_BUILD ?= build-windows
WIN_DEPS := g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
            libz-mingw-w64-dev wine64 wine dpkg-dev debian-archive-keyring ca-certificates \
            cmake ninja-build pkg-config libgtest-dev xvfb openbox xdotool

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build demo identity test test-linux test-fast test-asan test-tsan test-lib-only deb deb-deps test-deb bench soak clean \
        windows-deps windows-sysroot windows test-windows demo-windows

all: build

deps: PACKAGES = $(DEPS)
windows-deps: PACKAGES = $(WIN_DEPS)
deb-deps: PACKAGES = $(DEPS) $(DEB_DEPS)
deps windows-deps deb-deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DTARN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The main job: a fingerprint captured from the virtual scanner, saved as fingerprint.png.
demo: build
	$(BUILD)/vscanner/tarn-virtual-scanner -- $(BUILD)/tools/capture/tarn-capture -o fingerprint.png

# Identity of the (virtual) scanner and the command round trip.
identity: build
	$(BUILD)/vscanner/tarn-virtual-scanner -- $(BUILD)/tools/demo/tarn-demo

# The whole suite, once as built and once under AddressSanitizer + UBSan, then
# the tests of the threaded parts under ThreadSanitizer, the library built
# alone, the Debian packages, then the Windows DLL's suite under wine.
# test-linux: the Linux part alone.
test: test-linux test-windows
test-linux: test-fast test-asan test-tsan test-lib-only test-deb

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DTARN_WERROR=ON -DTARN_SANITIZE=ON -DTARN_BUILD_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Only the tests labelled `threads` (monitor, service thread, acquisition, finger
# growth, the capture tool's worker), so that the run stays short. The Python
# tests are left out: the interpreter is not instrumented, and they drive the
# same library threads as the C++ tests do. tests/tsan_suppressions.txt names
# the uninstrumented system libraries whose synchronisation TSan cannot see.
# The library alone, as a minimal build takes it: configured without GTK 3,
# umockdev, libpng or GoogleTest (none of them asked for), built and installed.
test-lib-only: deps
	cmake -S . -B $(LIB_BUILD) -G Ninja -DTARN_WERROR=ON -DTARN_BUILD_DIALOG=OFF -DTARN_BUILD_VSCANNER=OFF \
	  -DTARN_BUILD_TOOLS=OFF -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	! grep -E '^(__pkg_config_checked_(GTK3|UMOCKDEV|LIBPNG)|GTest_DIR)' $(LIB_BUILD)/CMakeCache.txt
	cmake --build $(LIB_BUILD) -j $(JOBS)
	rm -rf $(LIB_BUILD)/root && DESTDIR=$(CURDIR)/$(LIB_BUILD)/root cmake --install $(LIB_BUILD) >/dev/null
	test -n "$$(find $(LIB_BUILD)/root -name libTARN_Preview_64.so.0)"

# Debian 12 binary packages in $(DEB_BUILD)/: the library, -dev, the tools and
# python3-tarn, built by dpkg-buildpackage from a copy of the source tree (its
# build folders left out), then checked by lintian: no errors, no warnings.
deb: deb-deps
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/src/tarn-preview
	tar -c --exclude-vcs --exclude='./build*' --exclude='./*.png' --exclude='./*.pgm' . \
	  | tar -x -C $(DEB_BUILD)/src/tarn-preview
	cd $(DEB_BUILD)/src/tarn-preview && DEB_BUILD_OPTIONS="parallel=$(JOBS) nocheck" \
	  dpkg-buildpackage -us -uc -b
	mv $(DEB_BUILD)/src/*.deb $(DEB_BUILD)/
	lintian -I --fail-on error,warning $(DEB_BUILD)/*.deb

# The packages' contents, and the packages at work unpacked into a throw-away root.
test-deb: deb
	tests/packaging/deb_test.sh $(DEB_BUILD) .

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTARN_WERROR=ON -DTARN_TSAN=ON -DTARN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threaded-tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan_suppressions.txt \
	  ctest --output-on-failure -j $(JOBS) -L threads

# Benchmarks, each printing its figures. What only the comparisons need (OpenCV,
# for the imaging one) is installed here, not for the tests. The imaging one runs
# on one core (BENCH_CPU), as medians of interleaved runs, and ends with its table
# of times and ratios against window size; without OpenCV it says so.
BENCHES := link/tarn-link-bench link/tarn-link-exchange-bench link/tarn-link-transfer-bench \
           commands/tarn-commands-bench \
           imaging/imaging_bench acquire/tarn-acquire-bench preview/tarn-preview-bench
BENCH_DEPS := libopencv-dev
BENCH_CPU ?= 2
IMAGING_BENCH_ARGS ?= --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
                      --benchmark_report_aggregates_only=true --benchmark_min_time=0.1
bench:
	@$(MAKE) --no-print-directory deps DEPS="$(DEPS) $(BENCH_DEPS)"
	@$(MAKE) --no-print-directory build
	@for b in $(BENCHES); do echo "== $$b"; \
	  if [ $$b = imaging/imaging_bench ]; then \
	    taskset -c $(BENCH_CPU) $(BUILD)/bench/$$b $(IMAGING_BENCH_ARGS) || exit 1; \
	  else $(BUILD)/bench/$$b || exit 1; fi; done

# Third-party libraries for Windows (libusb, libdeflate, libpng from Debian's
# source packages; GoogleTest), built once into $(WIN_BUILD)/sysroot.
windows-sysroot: windows-deps
	JOBS=$(JOBS) cmake/windows/sysroot.sh $(WIN_BUILD)

windows: windows-sysroot
	cmake -S . -B $(WIN_BUILD) -G Ninja -DTARN_WERROR=ON -DTARN_BUILD_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTARN_WIN_SYSROOT=$(abspath $(WIN_BUILD))/sysroot \
	  $(CMAKE_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# A fingerprint from tarn-capture.exe under wine, against the virtual scanner's
# emulated libusb-1.0.dll beside it in bin/: fingerprint-windows.png.
demo-windows: windows
	cmake/windows/with-wine.sh $(WIN_BUILD) wine $(WIN_BUILD)/bin/tarn-capture.exe -o fingerprint-windows.png

# The Windows suite under wine, headless, in a wine prefix of the build tree.
test-windows: windows
	cmake/windows/with-wine.sh $(WIN_BUILD) ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)

# A soak run, not part of the tests: SOAK_THREADS threads issuing commands on
# one handle while a capture streams and the virtual scanner is unplugged and
# plugged in again at random; prints its figures every 10 s and at the end.
# The scanner lives in the launcher, which takes the unplugs and plugs on its
# control socket, so the soak's own memory and descriptors are the library's.
SOAK_SECONDS ?= 1800
SOAK_THREADS ?= 16
soak: build
	sock=$$(mktemp -u "$${TMPDIR:-/tmp}/tarn-soak.XXXXXX") && \
	  $(BUILD)/vscanner/tarn-virtual-scanner --control $$sock -- \
	    $(BUILD)/tools/soak/tarn-soak --control $$sock --seconds $(SOAK_SECONDS) --threads $(SOAK_THREADS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(LIB_BUILD) $(DEB_BUILD) $(WIN_BUILD)
