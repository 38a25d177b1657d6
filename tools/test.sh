#!/usr/bin/env bash
# Builds and runs every test: the debug build (warnings as errors), the release executables, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, a
# short run of every fuzz target, the page's node tests, the browser tests against the
# development server and the window under Xvfb.
# Installs what is missing first, so it works on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/install-deps.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
stages=()
fuzz_seconds=${EC_FUZZ_SECONDS:-10}

stage() { echo; echo "==== $1"; }

stage "format (clang-format, no diff allowed)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
stages+=(format)

stage "debug build and tests (the window under Xvfb among them)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev
stages+=(debug)

stage "release build (what tools/run.sh starts)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target ember-crown-launcher ember-crown-devserver
stages+=(release)

stage "page logic (node)"
node --test tests/ui/
stages+=(page)

stage "page in Chromium against the development server (Playwright)"
EC_DEVSERVER="$root/build/dev/ember-crown-devserver" node --test tests/e2e/page/
stages+=(browser)

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan
stages+=(asan)

stage "ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan
stages+=(tsan)

stage "fuzz targets (${fuzz_seconds} s each)"
cmake --preset fuzz >/dev/null
fuzz_targets=()
for dir in tests/fuzz/*/; do fuzz_targets+=("fuzz_$(basename "$dir")"); done
cmake --build --preset fuzz -j "$jobs" --target "${fuzz_targets[@]}"
for target in build/fuzz/tests/fuzz/*/fuzz_*; do
  name=$(basename "$target")
  corpus_src="tests/fuzz/${name#fuzz_}/corpus"
  work=$(mktemp -d)
  [ -d "$corpus_src" ] && cp -r "$corpus_src/." "$work/"
  echo "-- $name"
  if ! "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "$name found a failing input (kept in $work)"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work.log" || true
  rm -f "$work.log"
  rm -rf "$work"
done
stages+=(fuzz)

echo
echo "stages: ${#stages[@]} passed, 0 failed"
