#!/usr/bin/env bash
# Runs each fuzzer in turn for a fixed time: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET.
# Seeds come from fuzz/corpus/<target>; what the fuzzer learns goes to BUILD_DIR/corpus/<target>,
# so a later run resumes from it. Any crash, leak, sanitizer report or slow input fails the run,
# leaving the input in BUILD_DIR/artifacts and the log in BUILD_DIR/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2

# Inputs longer than this rarely reach new code, and a bound keeps every run fast.
max_len=4096
# One input taking this long (in seconds) is a hang; reading 4 KB takes milliseconds.
per_input_timeout=10
# The fuzzer's own tables and the sanitizers' caches grow for hours; one allocation of a gigabyte
# for a 4 KB input is a bug.
rss_limit_mb=4096
malloc_limit_mb=1024

# Stack traces in reports name functions only when the sanitizers find a symbolizer.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
if [[ -n $symbolizer ]]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; fi

mkdir -p "$build/artifacts" "$build/logs"
for target in reader edn; do
  mkdir -p "$build/corpus/$target"
  log="$build/logs/$target.log"
  echo "fuzz: $target for ${seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/fuzz_$target" \
      -max_total_time="$seconds" -max_len="$max_len" -timeout="$per_input_timeout" \
      -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
      -dict="fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
      "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (input in $build/artifacts, log in $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz: $target clean: $runs inputs, $rate per second"
done
