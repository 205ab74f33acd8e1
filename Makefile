# Front door: `make test` and `make run` work on a fresh machine (they run `make setup` first).
PY      := .venv/bin/python
JOBS    ?= $(shell nproc)
BUILD   := build/release
ASAN    := build/asan
# Under the sanitizers the interpreter itself is not instrumented: preload the runtime.
ASAN_RT := $(shell g++ -print-file-name=libasan.so)
# Collect at every Nth collection point in the sanitizer run of the Python suite.
GC_STRESS_PY ?= 7

# The fuzzers: seconds per target for `make fuzz`, and for `make fuzz-long`.
FUZZ         := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 14400

.PHONY: setup build test test-asan run bench fuzz fuzz-long clean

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
	@# lupa (Lua in Python) is the embedding yardstick of bench/run.py: a benchmark-only dependency.
	-$(PY) -m pip install -q 'lupa>=2.8,<3'
	PYTHONPATH=$(BUILD)/python $(PY) bench/run.py
	PYTHONPATH=$(BUILD)/python $(PY) bench/session.py
	PYTHONPATH=$(BUILD)/python $(PY) bench/engine_startup.py

# libFuzzer targets under ASan + UBSan, built by clang in their own tree (see fuzz/). Checks stay on
# (no NDEBUG), optimised enough to be fast.
fuzz:
	@LORVANE_WITH_FUZZ=1 tools/setup.sh
	@cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DLORVANE_BUILD_FUZZ=ON -DLORVANE_BUILD_TESTS=OFF \
	  -DLORVANE_BUILD_BENCH=OFF -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target fuzz_reader fuzz_edn
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

fuzz-long:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)

clean:
	rm -rf build
