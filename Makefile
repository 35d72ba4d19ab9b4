BUILD ?= build
# The tests build the programs without profile use or link-time optimisation (the same
# results, built in a fraction of the time); cd $(BUILD) && ctest runs them on the Release
# programs.
TEST_BUILD ?= build-plain
PLAIN = -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_PGO=OFF -DTARVOLIN_LTO=OFF
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test test-slow bench clean tsan fuzz fuzz-tables plain windows test-windows train-setup train-test

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/tarvolin

# The tests labelled windows drive the Windows programs: make test-windows runs them.
test: plain
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) -LE windows

# The programs without profile use or link-time optimisation: the same results, built faster.
plain:
	cmake -S . -B $(TEST_BUILD) $(PLAIN) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The deep cases (long perft, long searches), skipped by the default run.
test-slow: plain
	cd $(TEST_BUILD) && TARVOLIN_SLOW_TESTS=1 ctest --output-on-failure -j $(JOBS) -LE windows

# Debian packages for the Windows programs, installed when the test in $(1) fails.
SUDO := $(shell [ "$$(id -u)" = 0 ] || command -v sudo)
define need-package
	$(1) >/dev/null 2>&1 || { \
		export DEBIAN_FRONTEND=noninteractive; \
		$(SUDO) apt-get install -y -q $(2) >/dev/null 2>&1 || \
		{ $(SUDO) apt-get update -q >/dev/null && $(SUDO) apt-get install -y -q $(2) >/dev/null; }; }
endef

# The three Windows programs, cross-built: $(WINDOWS_BUILD)/tarvolin.exe, -popcnt, -pext.
windows:
	$(call need-package,command -v x86_64-w64-mingw32-g++-posix,g++-mingw-w64-x86-64-posix)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tarvolin tarvolin-popcnt tarvolin-pext

# Under Wine: the cross-built tests, then the pipe tests against the Windows programs. The test
# build skips link-time optimisation, which changes no result and costs most of the build time.
WINDOWS_TEST_BUILD ?= build-windows-plain
test-windows:
	$(call need-package,command -v x86_64-w64-mingw32-g++-posix,g++-mingw-w64-x86-64-posix)
	$(call need-package,command -v wine,wine wine64)
	$(call need-package,test -f /usr/src/googletest/googletest/CMakeLists.txt,googletest)
	cmake -S . -B $(WINDOWS_TEST_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DTARVOLIN_LTO=OFF \
		-DTARVOLIN_WINDOWS_DIR=$(abspath $(WINDOWS_TEST_BUILD)) >/dev/null
	cmake --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	WINEDEBUG=-all WINEPREFIX=$(abspath $(WINDOWS_TEST_BUILD))/wine wine wineboot -i \
		>$(WINDOWS_TEST_BUILD)/wineboot.log 2>&1
	# wineboot returns before the prefix's start-up processes end; tests started meanwhile
	# can fail to start, so wait for them.
	WINEPREFIX=$(abspath $(WINDOWS_TEST_BUILD))/wine wineserver -w
	cd $(WINDOWS_TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(TEST_BUILD) $(PLAIN) -DTARVOLIN_WINDOWS_DIR=$(abspath $(WINDOWS_TEST_BUILD)) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) -L windows

# ThreadSanitizer build and a short search on four threads; only the designed unlocked
# sharing of the transposition table is suppressed.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS) --target tarvolin
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 exitcode=66" \
		./build-tsan/tarvolin bench 7 4 16 >build-tsan/bench.log
	tail -n 1 build-tsan/bench.log

# AddressSanitizer and UndefinedBehaviorSanitizer build driven with generated and damaged UCI
# input: FUZZ_LINES lines in each of FUZZ_PROCESSES engine processes, from FUZZ_SEED; every
# readyok and best move is due within FUZZ_BOUND_MS. Inputs are kept in build-fuzz/fuzz-*.in.
FUZZ_LINES ?= 2500
FUZZ_PROCESSES ?= 4
FUZZ_SEED ?= 1
FUZZ_BOUND_MS ?= 30000
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_SANITIZE=ON \
		-DTARVOLIN_LTO=OFF -DTARVOLIN_PGO=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target tarvolin fuzzuci
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ./build-fuzz/tools/fuzzuci \
		./build-fuzz/tarvolin $(FUZZ_LINES) $(FUZZ_PROCESSES) $(FUZZ_SEED) $(FUZZ_BOUND_MS) build-fuzz

# The same build probing damaged tablebase files: FUZZ_TABLES mutated copies of the tables
# in SYZYGY_DIR, shared among FUZZ_PROCESSES processes, from FUZZ_SEED.
FUZZ_TABLES ?= 20000
SYZYGY_DIR ?= $(abspath $(CURDIR)/../shared/syzygy)
fuzz-tables:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_SANITIZE=ON \
		-DTARVOLIN_LTO=OFF -DTARVOLIN_PGO=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzztb
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ./build-fuzz/tools/fuzztb \
		$(SYZYGY_DIR) $(FUZZ_TABLES) $(FUZZ_PROCESSES) $(FUZZ_SEED) build-fuzz

# Speed figures of the three builds: search, perft, evaluation, thread scaling and the network.
bench: all
	for b in "" -popcnt -pext; do \
		./$(BUILD)/tarvolin$$b bench 2>&1 | tail -n 1; \
		./$(BUILD)/tools/perftbench$$b; \
		./$(BUILD)/tools/evalbench$$b; \
	done
	./$(BUILD)/tools/threadbench
	./$(BUILD)/tools/makenet $(BUILD)/random.nnue 1
	for b in "" -popcnt -pext; do \
		./$(BUILD)/tools/nnuebench$$b $(BUILD)/random.nnue; \
	done

# The network trainer (tools/train) runs on Debian's Python packages; OpenBLAS and tcmalloc make
# it several times faster on CPU. Missing packages are installed with apt-get.
TRAIN_PACKAGES = python3-torch python3-numpy libopenblas0-openmp libtcmalloc-minimal4
TRAIN_PYTHON = OMP_WAIT_POLICY=passive \
	LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libtcmalloc_minimal.so.4 /usr/bin/python3

train-setup:
	@missing=$$(for p in $(TRAIN_PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || echo $$p; done); \
	if [ -n "$$missing" ]; then apt-get update && apt-get install -y $$missing; fi

train-test: train-setup
	$(TRAIN_PYTHON) tools/train/test_train.py

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(TEST_BUILD) $(WINDOWS_TEST_BUILD)
