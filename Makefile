# The two entry points of the README: `make run` and `make test`. Both install what they need.
.PHONY: run test deps build build-test bench format clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

build-test: deps
	@cmake --preset test >/dev/null
	@cmake --build --preset test
	@cmake --preset windows-test >/dev/null
	@cmake --build --preset windows-test

run: build
	@scripts/run.sh build/dusklight

test: build-test
	@scripts/test-all.sh build-test build-windows

bench: build-test
	@scripts/with-session.sh node bench/startup.mjs build-test/dusklight
	@scripts/with-session.sh node bench/switch-lateness.mjs build-test/dusklight
	@node bench/bundle.mjs
	@scripts/with-session.sh node bench/show-latency.mjs build-test/dusklight
	@scripts/with-session.sh node bench/sun-mode.mjs build-test/dusklight
	@scripts/with-session.sh node bench/wake.mjs build-test/dusklight

format:
	@git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.hpp' 'tests/host/*.cpp' 'tests/host/*.hpp' | xargs clang-format -i
	@cd page && npm run --silent format

clean:
	rm -rf build build-test build-windows page/dist
