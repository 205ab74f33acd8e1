# Front door: `make test` and `make run` work on a fresh machine (they run `make setup` first).
PY      := .venv/bin/python
JOBS    ?= $(shell nproc)
BUILD   := build/release
ASAN    := build/asan
# Under the sanitizers the interpreter itself is not instrumented: preload the runtime.
ASAN_RT := $(shell g++ -print-file-name=libasan.so)
GC_STRESS_PY ?= 97

.PHONY: setup build test test-cpp test-py test-asan run bench clean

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
	  -DLORVANE_BUILD_BENCH=OFF -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)
	LD_PRELOAD=$(ASAN_RT) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(ASAN)/python $(PY) -m pytest -q tests/python

run: build
	@PYTHONPATH=$(BUILD)/python $(PY) tools/run.py

bench: build
	$(BUILD)/bench/bench_collections

clean:
	rm -rf build
