#!/usr/bin/env bash
# The hardening checks. Builds the sanitizer variant in ./build-asan (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, fuzz targets included), runs the whole test suite under the
# sanitizers with leak detection, then runs each fuzz target for a while on a copy of its seed
# corpus. Exits non-zero when a test fails, a sanitizer reports, or a fuzz target finds a fault;
# what a fuzz target found is kept in build-asan/fuzz-findings/.
#   FUZZ_SECONDS=N   fuzzing time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh hardening

cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DPLIV_SANITIZE=ON -DPLIV_BUILD_FUZZ=ON -DPLIV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "== Sanitizer build: ${SECONDS} s"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
export QT_QPA_PLATFORM=offscreen

failed=()

echo "== The test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
start=$SECONDS
ctest --test-dir build-asan --output-on-failure -j2 || failed+=("the test suite")
echo "== Test suite under the sanitizers: $((SECONDS - start)) s"

seconds=${FUZZ_SECONDS:-20}
findings=$root/build-asan/fuzz-findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
for target in build-asan/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  if [ ! -d "tests/fuzz/corpus/$name" ]; then
    echo "== $name: no seed corpus in tests/fuzz/corpus/$name"
    failed+=("$name (no seed corpus)")
    continue
  fi
  # The run adds what it finds to a copy; the committed seeds stay as they are.
  cp -r "tests/fuzz/corpus/$name" "$work/$name"
  echo "== Fuzzing $name for ${seconds} s"
  if "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$name.log" | tr '\n' ' '
    echo
  else
    tail -n 80 "$work/$name.log"
    echo "== $name found a fault; reproduce with: $target $findings/$name-<file>"
    failed+=("fuzzing $name")
  fi
done

echo "== Fuzzing: $((SECONDS - start)) s"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'Hardening checks failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "Hardening checks passed."
