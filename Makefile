# The two entry points of the README: `make run` and `make test`. Both install what they need.
.PHONY: run test deps build build-test package bench fuzz format clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

build-test: deps
	@cmake --preset test >/dev/null
	@cmake --build --preset test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@cmake --preset windows-test >/dev/null
	@cmake --build --preset windows-test

# The .deb of the release build, in build/ (dusklight_VERSION-REVISION_ARCH.deb).
package: build
	@cmake --build --preset release --target package

run: build
	@scripts/run.sh build/dusklight

test: build-test package
	@scripts/test-all.sh build-test build-windows

bench: build-test build
	@scripts/with-session.sh node bench/startup.mjs build-test/dusklight
	@scripts/with-session.sh node bench/switch-lateness.mjs build-test/dusklight
	@node bench/bundle.mjs
	@scripts/with-session.sh node bench/show-latency.mjs build-test/dusklight
	@scripts/with-session.sh node bench/sun-mode.mjs build-test/dusklight
	@scripts/with-session.sh node bench/wake.mjs build-test/dusklight
	@scripts/with-session.sh node bench/footprint.mjs build/dusklight --settle=60 --window=600

# The bridge fuzzer, for FUZZ_SECONDS (default 300). What it finds new goes to build-fuzz/corpus; a
# crash leaves its input in build-fuzz/ (crash-*), to be added to tests/fuzz/corpus once fixed.
FUZZ_SECONDS ?= 300
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@mkdir -p build-fuzz/corpus
	@cd build-fuzz && ./dusklight_bridge_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 \
		-rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 corpus ../tests/fuzz/corpus

format:
	@git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.hpp' 'tests/host/*.cpp' 'tests/host/*.hpp' | xargs clang-format -i
	@cd page && npm run --silent format

clean:
	rm -rf build build-test build-asan build-windows build-windows-release build-fuzz build-bench page/dist
