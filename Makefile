# Front door: `make test` and `make run` work on a fresh machine (they run `make setup` first).
PY      := .venv/bin/python
JOBS    ?= $(shell nproc)
BUILD   := build/release
ASAN    := build/asan
# Under the sanitizers the interpreter itself is not instrumented: preload the runtime.
ASAN_RT := $(shell g++ -print-file-name=libasan.so)
# Collect at every Nth collection point in the sanitizer run of the Python suite.
GC_STRESS_PY ?= 7

.PHONY: setup build test test-asan run bench clean

setup:
	@tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $(PY) -m pytest -q tests/python

test-asan: setup
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_SANITIZE=ON \
	  -DLORVANE_GC_STRESS=1 -DLORVANE_BUILD_BENCH=OFF -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	LORVANE_GC_STRESS_EVERY=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)
	LORVANE_GC_STRESS_EVERY=$(GC_STRESS_PY) LD_PRELOAD=$(ASAN_RT) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(ASAN)/python $(PY) -m pytest -q tests/python

# `make run` evaluates standard input; `make run ARGS='-e "(str 1)"'` or `ARGS=file.lv` otherwise.
# The build's progress goes to build/run-build.log (shown only when the build fails).
run:
	@mkdir -p build && $(MAKE) --no-print-directory build > build/run-build.log 2>&1 \
	  || { cat build/run-build.log; exit 1; }
	@$(BUILD)/bin/lorvane $(ARGS)

bench: build
	$(BUILD)/bench/bench_collections
	$(BUILD)/bench/bench_reader
	PYTHONPATH=$(BUILD)/python $(PY) bench/run.py
	PYTHONPATH=$(BUILD)/python $(PY) bench/session.py

clean:
	rm -rf build
