BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test test-slow bench clean tsan fuzz

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/tarvolin

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The deep cases (long perft, long searches), skipped by the default run.
test-slow: all
	cd $(BUILD) && TARVOLIN_SLOW_TESTS=1 ctest --output-on-failure -j $(JOBS)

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
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_SANITIZE=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target tarvolin fuzzuci
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ./build-fuzz/tools/fuzzuci \
		./build-fuzz/tarvolin $(FUZZ_LINES) $(FUZZ_PROCESSES) $(FUZZ_SEED) $(FUZZ_BOUND_MS) build-fuzz

# Speed figures of the three builds: search, perft, evaluation and thread scaling.
bench: all
	for b in "" -popcnt -pext; do \
		./$(BUILD)/tarvolin$$b bench 2>&1 | tail -n 1; \
		./$(BUILD)/tools/perftbench$$b; \
		./$(BUILD)/tools/evalbench$$b; \
	done
	./$(BUILD)/tools/threadbench

clean:
	rm -rf $(BUILD)
