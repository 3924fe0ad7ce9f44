# Thin wrapper around CMake + Ninja. Every target installs what is missing first.
BUILD      ?= build
SAN_BUILD  ?= build-san
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-win
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
# /usr: the build is the one the Debian packages are made from, and the
# program looks for its dialog module under this prefix.
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr

.PHONY: all deps build test package check-install sanitize demo bench soak fuzz fuzz-long clean \
        deps-windows windows test-windows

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

# Uploads, cleans, checks and searches against faulty simulators for SOAK_SECONDS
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

# Windows: folioforge.exe, tavorsim.exe, kst.dll (with kst.h and import
# libraries), the dialog, the unit tests and the zip for users, cross-built
# into $(WIN_BUILD).
deps-windows:
	@bash scripts/install-deps-windows.sh

windows: deps-windows
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows build under Wine, in a network namespace of its own, compared
# byte for byte with the Linux build's images and firmware.
test-windows: windows build
	bash scripts/test-windows.sh $(WIN_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
