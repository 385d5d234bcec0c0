# The two everyday commands:
#   make run    install what is missing, build the release, bring up the identification service on
#               loopback when it is not running, and start the player from build/app/
#   make test   install what is missing, build the test preset, start the test environment, run every test
# Others: make release, make install (for the current user, with desktop entries), make bench, make fuzz,
# make tsan-test, make clean

SHELL := /bin/bash
.PHONY: run install test deps release test-build tsan-test bench fuzz screenshots clean

deps:
	@scripts/deps.sh

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

run: release
	scripts/start-service.sh build/release/service/soniqa-service
	cd build/app && ./Lirano

# The application folder under ~/.local/share/lirano with "Open with Lirano" and icons for both programs.
install: release
	scripts/install-desktop.sh build/app

test-build: deps
	cmake --preset test >/dev/null
	cmake --build --preset test

# The ThreadSanitizer pass runs first so that the main run's summary is the last thing printed.
test: test-build tsan-test
	scripts/test-env.sh ctest --preset test

# Thread tests (label 'threads') again under ThreadSanitizer.
tsan-test: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target tsan_tests
	scripts/test-env.sh ctest --preset tsan

bench:
	@scripts/deps.sh bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	scripts/test-env.sh bench/run-all.sh build/bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

clean:
	rm -rf build
