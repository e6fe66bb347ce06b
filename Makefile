# The two commands: `make demo` runs the program, `make test` runs every test.
JOBS ?= $(shell nproc)

.PHONY: test demo bench setup unit asan fuzz

setup:
	@scripts/setup

# Release build with the integration, UI and page tests, then the unit tests under ASan+UBSan,
# the tests that cross threads also under TSan, then bounded fuzz runs; each configuration is
# built while the one before it runs its tests (see scripts/test).
test: setup
	JOBS=$(JOBS) scripts/test

# The benchmarks share the release build's objects; `make test` leaves them out, since it runs none.
bench: setup
	cmake --preset ci -DTRESSAVO_BENCH=ON >/dev/null
	cmake --build --preset ci -j $(JOBS)
	@for b in build/ci/bench/*_bench; do [ -x "$$b" ] && { echo "== $$b"; "$$b" || exit 1; }; done

# The demo needs only Node and the test server's npm packages, which its wrapper installs.
demo:
	@scripts/demo
