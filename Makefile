# Thin wrapper around CMake + Ninja. Every target installs what is missing first.
BUILD      ?= build
SAN_BUILD  ?= build-san
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
# /usr: the build is the one the Debian packages are made from, and the
# program looks for its dialog module under this prefix.
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr

.PHONY: all deps build test package check-install sanitize demo bench soak fuzz fuzz-long clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Debian packages into $(BUILD): folioforge, folioforge-dialog, tavorsim,
# libkst1, libkst-dev.
package: build
	rm -f $(BUILD)/*.deb
	cd $(BUILD) && cpack -G DEB

# Installs the packages on this machine with dpkg -i, uses them, purges them.
check-install: package
	bash scripts/check-install.sh $(BUILD)

sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFF_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	bash scripts/bench.sh $(BUILD)

# Uploads, cleans and searches against faulty simulators for SOAK_SECONDS
# (default 600; `make test` runs a 60-second one).
soak: build
	bash scripts/soak.sh $(BUILD) .

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFF_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every target to 10 M executions or 20 minutes (FUZZ_LONG_RUNS,
# FUZZ_LONG_SECONDS), then a table of executions, speed, coverage, crashes.
fuzz-long: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFF_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash scripts/fuzz-long.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
