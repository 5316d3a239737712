# make run  - install what is missing, build, start Kestrum
# make test - install what is missing, build, run every suite (plus one sanitizer run)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUM_WERROR=ON

.PHONY: deps build run test test-fast test-asan test-tsan bench clean install-desktop

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kestrum

# The test run leaves the benchmarks out of the build (`make bench` builds them).
test-fast: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKESTRUM_BENCHMARKS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --timeout 900 -j $(JOBS)

# The C++ test programs under ASan/UBSan, and the end-to-end program for the one desktop
# test that runs there too (the quit); the page and the other desktop tests run in the
# plain build only, and the benchmarks are not built here.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DKESTRUM_SANITIZE=ON -DKESTRUM_BENCHMARKS=OFF -DKESTRUM_E2E=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target test_programs kestrum_e2e e2e_fake_services e2e_status_watcher
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure --timeout 900 -j $(JOBS) -E keyring

# The Discord bridge's threads under ThreadSanitizer (a small build of the bridge alone).
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DKESTRUM_SANITIZE_THREAD=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure --timeout 900 -j $(JOBS)

test: test-fast test-asan test-tsan

# The program, its desktop entry and icons under ~/.local, so the desktop shows Kestrum.
install-desktop: build
	install -D -m 0755 $(BUILD)/kestrum $(HOME)/.local/bin/kestrum
	install -D -m 0644 packaging/com.ombrail.kestrum.desktop $(HOME)/.local/share/applications/com.ombrail.kestrum.desktop
	install -D -m 0644 icons/32x32.png $(HOME)/.local/share/icons/hicolor/32x32/apps/com.ombrail.kestrum.png
	install -D -m 0644 icons/128x128.png $(HOME)/.local/share/icons/hicolor/128x128/apps/com.ombrail.kestrum.png
	install -D -m 0644 icons/128x128@2x.png $(HOME)/.local/share/icons/hicolor/256x256/apps/com.ombrail.kestrum.png

bench: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKESTRUM_BENCHMARKS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	./scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
