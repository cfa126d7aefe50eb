# Two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test build bootstrap configure bench fuzz clean

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "make run: no display found; starting under xvfb-run (set DISPLAY to see the window)"; \
		exec xvfb-run -a $(BUILD_DIR)/bin/zelvio; \
	fi; \
	exec $(BUILD_DIR)/bin/zelvio

# The unit tests first, then the fuzz run; both run, and either one failing fails the target.
test: build
	@status=0; \
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 || status=1; \
	scripts/run-fuzz $(FUZZ_DIR) || status=1; \
	exit $$status

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Each benchmark program once; the folders CMake leaves beside them are skipped, and a failing
# benchmark fails the target after the others have run.
bench: build
	@status=0; for b in $(BUILD_DIR)/bench/*; do \
		if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$(basename $$b)"; "$$b" || status=1; fi; \
	done; exit $$status

fuzz: bootstrap
	@scripts/run-fuzz $(FUZZ_DIR)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
