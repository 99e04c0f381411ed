# make run   : install what is missing, build, start the service and the main window;
#              ARGS='--cm', ARGS='--install' or ARGS='multi_window 1 {"type":1,"id":"987654321"}'
#              open the other windows
# make start : the same without installing or building
# make test  : install what is missing, build, run every test
# make bench : build and run the benchmarks (they report, never gate)
# make format-check : list the C++ files that differ from .clang-format (changes nothing)
PRESET ?= debug
JOBS ?= $(shell nproc)

.PHONY: deps build test run start bench asan clean format-check

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset $(PRESET) $(if $(CI),-DZEL_WERROR=ON)
	cmake --build --preset $(PRESET) -j $(JOBS)

# No second run for a failed test, in CI or not: a fault that shows only now
# and then (a use after free under ASan) must stop the landing.
test: build
	ctest --preset $(PRESET) -j $(JOBS)

# ARGS reaches scripts/run through the environment, never through this
# recipe's command line, so the quotes of a JSON argument survive.
run: build
	@bash scripts/run $(PRESET)

start:
	@bash scripts/run $(PRESET)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target run_benchmarks

asan: deps
	cmake --preset asan $(if $(CI),-DZEL_WERROR=ON)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build

format-check:
	@bash scripts/check-format
