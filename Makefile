# The two commands: `make demo` runs the program, `make test` runs every test.
JOBS ?= $(shell nproc)

.PHONY: test demo bench setup unit asan fuzz

setup:
	@scripts/setup

# Release build with every test, then the unit tests under ASan+UBSan, the runtime's concurrency
# tests under TSan (only that test program is built there, so only its unit tests run), then
# bounded fuzz runs.
test: setup
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target tressavo_core_runtime_tests
	ctest --preset tsan -j $(JOBS)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

bench: setup
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	@for b in build/ci/bench/*_bench; do [ -x "$$b" ] && { echo "== $$b"; "$$b" || exit 1; }; done

# The demo needs only Node and the test server's npm packages, which its wrapper installs.
demo:
	@scripts/demo
