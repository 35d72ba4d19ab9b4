BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test test-slow bench clean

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

clean:
	rm -rf $(BUILD)
