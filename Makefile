# Thin wrapper around the CMake build; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 600

.PHONY: all build test sanitized run deps bench fuzz clean

all: build

deps:
	@scripts/install-deps --check 2>/dev/null || scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory sanitized

# The host build again under AddressSanitizer and UBSan, with every test.
sanitized: deps
	cmake -S . -B $(BUILD)/sanitize -DDUNMERE_SANITIZE=ON -DDUNMERE_FUZZ=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

# Boot the demo kernel in the board simulator; the console shows on stdout.
run: build
	$(BUILD)/bin/dunmere-sim --run-kernel $(BUILD)/demo/demo.elf

# Benchmarks and size/stack reports (not tests).
bench: build
	bench/decoder/run.sh $(BUILD)
	bench/boot/run.sh $(BUILD)

# A longer fuzzing run of the decoder.
fuzz: build
	fuzz/run.sh $(BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
