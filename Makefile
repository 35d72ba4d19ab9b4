# SPDX-License-Identifier: GPL-3.0-or-later
BUILD ?= build
# The tests build the programs without profile use or link-time optimisation (the same
# results, built in a fraction of the time); cd $(BUILD) && ctest runs them on the Release
# programs.
TEST_BUILD ?= build-plain
PLAIN = -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_PGO=OFF -DTARVOLIN_LTO=OFF -DTARVOLIN_TESTS=ON
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test test-slow bench clean tsan fuzz plain windows test-windows train-setup train-native train-test \
	fuzz-tables static dist test-dist install uninstall exe

# make EXE=PATH [EVALFILE=NETWORK], as engine-testing frameworks build: the Release program for
# this processor (or EXE_PROGRAM), built in EXE_BUILD and copied to PATH; with EVALFILE it
# loads that network at start (its EvalFile default), without it none.
ifneq ($(EXE),)
.DEFAULT_GOAL := exe
endif
EXE_BUILD ?= build-exe
CPU_FLAGS := $(shell grep -m1 '^flags' /proc/cpuinfo 2>/dev/null)
# AMD processors before Zen 3 (family 25) run PEXT as slow microcode.
SLOW_PEXT := $(shell grep -q AuthenticAMD /proc/cpuinfo 2>/dev/null && \
	[ "$$(sed -n 's/^cpu family[^0-9]*//p' /proc/cpuinfo | head -n 1)" -lt 25 ] && echo yes)
ifneq ($(and $(filter bmi2,$(CPU_FLAGS)),$(filter avx2,$(CPU_FLAGS)),$(if $(SLOW_PEXT),,yes)),)
EXE_PROGRAM ?= tarvolin-pext
else ifneq ($(and $(filter popcnt,$(CPU_FLAGS)),$(filter ssse3,$(CPU_FLAGS))),)
EXE_PROGRAM ?= tarvolin-popcnt
else
EXE_PROGRAM ?= tarvolin
endif

# The programs, tools and tests.
all:
	$(need-build-tools)
	$(need-test-libraries)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The engine alone (no tests or tools, so no GoogleTest), then started.
run:
	$(need-build-tools)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tarvolin
	./$(BUILD)/tarvolin

# The reasons GoogleTest gave for the cases it skipped in the last ctest run, with counts
# (ctest itself names only the programs).
define skipped-cases
	@grep -B1 -h '^\[  SKIPPED \] .* ([0-9]* ms)$$' $(TEST_BUILD)/Testing/Temporary/LastTest.log | \
		grep -v -e '^\[' -e '^--$$' | sort | uniq -c | \
		awk '{ n = $$1; $$1 = ""; print n " cases skipped:" $$0 }'
endef

# The tests labelled windows drive the Windows programs: make test-windows runs them.
test: plain
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) -LE windows
	$(skipped-cases)

# The programs without profile use or link-time optimisation: the same results, built faster.
plain:
	$(need-build-tools)
	$(need-test-libraries)
	cmake -S . -B $(TEST_BUILD) $(PLAIN) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The deep cases (long perft, long searches), skipped by the default run.
test-slow: plain
	cd $(TEST_BUILD) && TARVOLIN_SLOW_TESTS=1 ctest --output-on-failure -j $(JOBS) -LE windows
	$(skipped-cases)

# Debian packages a target needs, installed when the test in $(1) fails (with sudo unless
# run as root).
SUDO := $(shell [ "$$(id -u)" = 0 ] || command -v sudo)
define need-package
	$(1) >/dev/null 2>&1 || { \
		export DEBIAN_FRONTEND=noninteractive; \
		$(SUDO) apt-get install -y -q $(2) >/dev/null 2>&1 || \
		{ $(SUDO) apt-get update -q >/dev/null && $(SUDO) apt-get install -y -q $(2) >/dev/null; }; }
endef
# What every build needs (make itself has to be there already), and the tests' library.
define need-build-tools
	$(call need-package,command -v cmake,cmake)
	$(call need-package,command -v g++,g++)
endef
define need-test-libraries
	$(call need-package,test -f /usr/include/gtest/gtest.h,libgtest-dev)
endef

# Wine and the tests run without address randomisation where the system allows it (inherited by
# every program they start): with it, Wine fails to start about one program in a thousand.
FIXED_LAYOUT := $(shell setarch -R true 2>/dev/null && echo setarch -R)

# $(call wine-prefix,DIR): the Wine prefix DIR/wine, made or brought up to date. wineboot
# returns before the prefix's start-up processes end, and programs started meanwhile can fail
# to start, so wait for them.
define wine-prefix
	WINEDEBUG=-all WINEPREFIX=$(abspath $(1))/wine $(FIXED_LAYOUT) wine wineboot -i \
		>$(1)/wineboot.log 2>&1
	WINEPREFIX=$(abspath $(1))/wine wineserver -w
endef

# The three Windows programs, cross-built: $(WINDOWS_BUILD)/tarvolin.exe, -popcnt, -pext.
windows:
	$(need-build-tools)
	$(call need-package,command -v x86_64-w64-mingw32-g++-posix,g++-mingw-w64-x86-64-posix)
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tarvolin tarvolin-popcnt tarvolin-pext

# Under Wine: the cross-built tests, then the pipe tests against the Windows programs. The test
# build skips link-time optimisation, which changes no result and costs most of the build time.
WINDOWS_TEST_BUILD ?= build-windows-plain
test-windows:
	$(need-build-tools)
	$(need-test-libraries)
	$(call need-package,command -v x86_64-w64-mingw32-g++-posix,g++-mingw-w64-x86-64-posix)
	$(call need-package,command -v wine,wine wine64)
	$(call need-package,test -f /usr/src/googletest/googletest/CMakeLists.txt,googletest)
	cmake -S . -B $(WINDOWS_TEST_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DTARVOLIN_LTO=OFF -DTARVOLIN_TESTS=ON \
		-DTARVOLIN_WINDOWS_DIR=$(abspath $(WINDOWS_TEST_BUILD)) >/dev/null
	cmake --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	$(call wine-prefix,$(WINDOWS_TEST_BUILD))
	cd $(WINDOWS_TEST_BUILD) && $(FIXED_LAYOUT) ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(TEST_BUILD) $(PLAIN) -DTARVOLIN_WINDOWS_DIR=$(abspath $(WINDOWS_TEST_BUILD)) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && $(FIXED_LAYOUT) ctest --output-on-failure -j $(JOBS) -L windows

# The network's path is given to the build whole, so that a build folder made with one never
# keeps it when made again without.
exe:
	@[ -n "$(EXE)" ] || { echo "make exe: EXE=PATH names the program to write" >&2; exit 2; }
	@[ -z "$(EVALFILE)" ] || [ -f "$(EVALFILE)" ] || { echo "$(EVALFILE): no such network file" >&2; exit 2; }
	$(need-build-tools)
	cmake -S . -B $(EXE_BUILD) -DCMAKE_BUILD_TYPE=Release \
		"-DTARVOLIN_EVALFILE=$(if $(EVALFILE),$(abspath $(EVALFILE)))" >/dev/null
	cmake --build $(EXE_BUILD) -j $(JOBS) --target $(EXE_PROGRAM)
	mkdir -p "$(dir $(abspath $(EXE)))"
	cp $(EXE_BUILD)/$(EXE_PROGRAM) "$(abspath $(EXE))"

# Delivery. The version is the project version in CMakeLists.txt.
VERSION := $(shell sed -n 's/^project.Tarvolin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ifeq ($(VERSION),)
$(error CMakeLists.txt: no "project(Tarvolin VERSION ...)" line)
endif
PROGRAMS = tarvolin tarvolin-popcnt tarvolin-pext
# The shipped network: the one CMakeLists.txt builds the tests with.
NETWORK := $(shell sed -n 's|^set(TARVOLIN_NETWORK $${CMAKE_SOURCE_DIR}/\(.*\))$$|\1|p' CMakeLists.txt)
ifeq ($(NETWORK),)
$(error CMakeLists.txt: no "set(TARVOLIN_NETWORK $${CMAKE_SOURCE_DIR}/...)" line)
endif
STATIC_BUILD ?= build-static
DIST ?= dist
DIST_WORK ?= build-dist
LINUX_DIST = tarvolin-$(VERSION)-linux-x86-64
WINDOWS_DIST = tarvolin-$(VERSION)-windows-x86-64

# The three Linux programs linked statically, so that they run on other x86-64 Linux systems.
static:
	$(need-build-tools)
	cmake -S . -B $(STATIC_BUILD) -DCMAKE_BUILD_TYPE=Release \
		"-DCMAKE_EXE_LINKER_FLAGS=-static -s" >/dev/null
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target $(PROGRAMS)

# $(call guide,PREFIX): the command that makes the user's guide of package/README.txt for an
# installation below PREFIX. The archives' guide names the default prefix.
guide = sed -e 's/@VERSION@/$(VERSION)/g' -e 's/@NETWORK@/$(notdir $(NETWORK))/g' \
	-e 's|@PREFIX@|$(1)|g' package/README.txt
DEFAULT_PREFIX = /usr/local

$(DIST_WORK)/README.txt: package/README.txt CMakeLists.txt
	mkdir -p $(@D)
	$(call guide,$(DEFAULT_PREFIX)) >$@

# Archive members carry this time (the last commit's, else a fixed one), come in name order
# and belong to root, so that packing the same files again gives the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 1704067200)
# $(call zip-packer,ARCHIVE,FOLDER), $(call tar-packer,ARCHIVE,FOLDER)
zip-packer = find $(2) | LC_ALL=C sort | TZ=UTC zip -qX -@ $(1)
tar-packer = tar --sort=name --mtime=@$(SOURCE_DATE_EPOCH) --owner=0 --group=0 --numeric-owner \
	-cf - $(2) | gzip -9n >$(1)

# $(call archive,NAME,PROGRAMS,TEXT FILTER,PACKER,EXTENSION): the folder NAME with the
# programs, the network, LICENSE and the guide (text files through the filter), packed by
# $(call PACKER,ARCHIVE,FOLDER) into $(DIST)/NAME.EXTENSION.
define archive
	rm -rf $(DIST_WORK)/$(1) $(DIST)/$(1).$(5) && mkdir -p $(DIST_WORK)/$(1)/networks $(DIST)
	cp $(2) $(DIST_WORK)/$(1)/
	cp $(NETWORK) $(DIST_WORK)/$(1)/networks/
	for f in LICENSE $(DIST_WORK)/README.txt; do $(3) $$f >$(DIST_WORK)/$(1)/$${f##*/}; done
	find $(DIST_WORK)/$(1) -exec touch -h -d @$(SOURCE_DATE_EPOCH) {} +
	cd $(DIST_WORK) && $(call $(4),$(abspath $(DIST))/$(1).$(5),$(1))
endef

# The Windows zip (text files with CR LF line ends) and the Linux tarball.
dist: static windows $(DIST_WORK)/README.txt
	$(call need-package,command -v zip,zip)
	$(call archive,$(WINDOWS_DIST),$(PROGRAMS:%=$(WINDOWS_BUILD)/%.exe),sed 's/$$/\r/',zip-packer,zip)
	$(call archive,$(LINUX_DIST),$(PROGRAMS:%=$(STATIC_BUILD)/%),cat,tar-packer,tar.gz)
	ls -l $(DIST)/$(WINDOWS_DIST).zip $(DIST)/$(LINUX_DIST).tar.gz

# Packs both archives a second time and compares the bytes; unpacks them below a path with a
# space and checks their programs against the plain build: the network loads, the same
# evaluations and benchmark nodes (pext.exe under Wine).
test-dist: dist plain
	$(MAKE) --no-print-directory dist DIST=$(DIST_WORK)/repacked >/dev/null
	for a in $(WINDOWS_DIST).zip $(LINUX_DIST).tar.gz; do \
		cmp $(DIST)/$$a $(DIST_WORK)/repacked/$$a || { echo "$$a: packed twice, not the same" >&2; exit 1; }; done
	$(call need-package,command -v wine,wine wine64)
	$(call wine-prefix,$(DIST_WORK))
	WINEDEBUG=-all WINEPREFIX=$(abspath $(DIST_WORK))/wine $(FIXED_LAYOUT) tools/test_dist.sh \
		$(VERSION) $(DIST) "$(DIST_WORK)/unpacked archives" $(TEST_BUILD) $(NETWORK)

# make install PREFIX=... DESTDIR=...: the programs, the network, the guide and LICENSE.
PREFIX ?= /usr/local
ROOT = $(DESTDIR)$(PREFIX)
BIN_FILES = $(PROGRAMS:%=$(STATIC_BUILD)/%)
DATA_FILES = $(NETWORK)
DOC_FILES = README.txt LICENSE
DATA_DIR = $(ROOT)/share/tarvolin
DOC_DIR = $(ROOT)/share/doc/tarvolin
# $(call installed,FILES,FOLDER): the installed copies of FILES in FOLDER, quoted.
installed = $(foreach f,$(notdir $(1)),"$(2)/$(f)")

# The guide names the network below this PREFIX.
install: static
	install -d "$(ROOT)/bin" "$(DATA_DIR)" "$(DOC_DIR)"
	install -m 755 $(BIN_FILES) "$(ROOT)/bin"
	install -m 644 $(DATA_FILES) "$(DATA_DIR)"
	install -m 644 LICENSE "$(DOC_DIR)"
	$(call guide,$(PREFIX)) >"$(DOC_DIR)/README.txt" && chmod 644 "$(DOC_DIR)/README.txt"

# Removes the installed files, and their two folders when nothing else is left in them.
uninstall:
	rm -f $(call installed,$(BIN_FILES),$(ROOT)/bin) $(call installed,$(DATA_FILES),$(DATA_DIR)) \
		$(call installed,$(DOC_FILES),$(DOC_DIR))
	for d in "$(DATA_DIR)" "$(DOC_DIR)"; do [ ! -d "$$d" ] || rmdir --ignore-fail-on-non-empty "$$d"; done

# ThreadSanitizer build, without suppressions: a short search on four threads, then the pipe
# tests of the go command (the reader, go and search threads, stop and ponder) on its
# programs. A race ends the engine with status 66.
TSAN_RUN = TSAN_OPTIONS="halt_on_error=1 exitcode=66" $(FIXED_LAYOUT)
tsan:
	$(need-build-tools)
	$(need-test-libraries)
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_TSAN=ON -DTARVOLIN_TESTS=ON \
		>/dev/null
	cmake --build build-tsan -j $(JOBS) --target tarvolin frontend_go_test
	$(TSAN_RUN) ./build-tsan/tarvolin bench 9 4 16 >build-tsan/bench.log
	tail -n 1 build-tsan/bench.log
	$(TSAN_RUN) ./build-tsan/frontend_go_test --gtest_brief=1

# AddressSanitizer and UndefinedBehaviorSanitizer build driven with generated and damaged UCI
# input: FUZZ_LINES lines in each of FUZZ_PROCESSES engine processes, from FUZZ_SEED; every
# readyok and best move is due within FUZZ_BOUND_MS. Inputs are kept in build-fuzz/fuzz-*.in.
FUZZ_LINES ?= 2500
FUZZ_PROCESSES ?= 4
FUZZ_SEED ?= 1
FUZZ_BOUND_MS ?= 30000
fuzz:
	$(need-build-tools)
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
	$(need-build-tools)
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
	./$(BUILD)/tools/threadbench-pext 3 64 3 networks/tarvolin-11.nnue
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
	if [ -n "$$missing" ]; then $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; fi

# The trainer's native code (its feature layer and batch decoding), loaded with ctypes.
TRAIN_NATIVE = build/train/libfeaturelayer.so

# The trainer's store of game files, with the board code that decodes them compiled for a
# shared library.
TRAIN_STORE = build/train/libgamestore.so
STORE_SOURCES = tools/train/gamestore.cpp $(wildcard board/*.cpp) tools/lib/gamefile.cpp \
	tools/lib/records.cpp tools/lib/files.cpp platform/platform_linux.cpp platform/topology.cpp \
	platform/text.cpp

train-native: $(TRAIN_NATIVE) $(TRAIN_STORE)

$(TRAIN_NATIVE): tools/train/featurelayer.cpp
	@mkdir -p $(dir $@)
	g++ -std=c++20 -O3 -march=native -fno-math-errno -fopenmp -fPIC -shared -Wall -Wextra -o $@ $<

$(TRAIN_STORE): $(STORE_SOURCES) $(wildcard board/*.h tools/lib/*.h platform/*.h search/*.h)
	@mkdir -p $(dir $@)
	g++ -std=c++20 -O3 -march=native -fPIC -shared -pthread -Wall -Wextra -Wno-unused-parameter \
		-I. -Wl,--no-undefined -o $@ $(STORE_SOURCES)

train-test: train-setup train-native
	$(TRAIN_PYTHON) tools/train/test_train.py

clean:
	rm -rf $(BUILD) $(EXE_BUILD) $(WINDOWS_BUILD) $(TEST_BUILD) $(WINDOWS_TEST_BUILD) $(STATIC_BUILD) \
		$(DIST_WORK) $(DIST)
