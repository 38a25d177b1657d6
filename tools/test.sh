#!/usr/bin/env bash
# Builds and runs every test, then prints each stage's wall time and what it counted.
#
#   tools/test.sh            the whole run (what CI runs through .ci/run)
#   tools/test.sh --quick    the edit-test loop: the format check, the debug build and its unit
#                            tests, the page's node tests
#
# The whole run: the format check; the debug build (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer, warnings as errors, the fuzz targets); every fuzz target for EC_FUZZ_SECONDS (10 by
# default); every ctest suite in the debug build, the window under Xvfb among them; the page's
# node tests; the page in Chromium against the development server; every ctest suite again under
# ThreadSanitizer (g++, warnings as errors); the release executables that tools/run.sh starts.
# The ThreadSanitizer and release builds need nothing from the tests before them: they are
# compiled in the background at the lowest priority while those tests run, ThreadSanitizer's
# first (its suites come last; the release build only has to be done by the end).
#
# Installs what is missing first, so it works on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,7s/^# \{0,1\}//p' "$0"; }
mode=full
case "${1:-}" in
  "") ;;
  --quick) mode=quick ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

bash tools/install-deps.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
fuzz_seconds=${EC_FUZZ_SECONDS:-10}
results="$root/build/test-results"
rm -rf "$results"
mkdir -p "$results"

# ---- counting -----------------------------------------------------------------------------------
# A stage writes what it counted to $results/<stage>.count; the table at the end shows it.

count() { printf '%s\n' "$*" >"$results/$stage.count"; }

# The gtest cases that ran: every test binary writes its results to $results/<stage>/.
gtest_cases() {
  python3 - "$results/$1" <<'EOF'
import sys, pathlib, xml.etree.ElementTree as ET
print(sum(int(ET.parse(f).getroot().get("tests", 0)) for f in pathlib.Path(sys.argv[1]).glob("*.xml")))
EOF
}

# ctest for a preset (further arguments go to ctest), counting its suites and gtest cases.
run_ctest() {
  local preset=$1 log="$results/$stage.ctest.log"
  shift
  mkdir -p "$results/$stage"
  GTEST_OUTPUT="xml:$results/$stage/" ctest --preset "$preset" "$@" 2>&1 | tee "$log"
  local suites
  suites=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  count "${suites:-0} suites, $(gtest_cases "$stage") gtest cases"
}

# node's test runner, counting its tests.
run_node_tests() {
  local log="$results/$stage.node.log"
  node --test "$@" 2>&1 | tee "$log"
  count "$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -n 1) tests"
}

# ---- builds in the background -------------------------------------------------------------------
# Each writes $results/<name>.build.log and, when it ends, its exit status to
# $results/<name>.build.status and its length in seconds to $results/<name>.build.secs.

background_pid=
background_builds() {
  local name start rc
  renice -n 19 -p "$BASHPID" >/dev/null
  for name in "$@"; do
    start=$SECONDS
    set +e
    (
      set -e
      configure "$name"
      case "$name" in
        release) cmake --build --preset release -j "$jobs" --target ember-crown-launcher ember-crown-devserver ;;
        *) cmake --build --preset "$name" -j "$jobs" ;;
      esac
    ) >"$results/$name.build.log" 2>&1
    rc=$?
    set -e
    echo $((SECONDS - start)) >"$results/$name.build.secs"
    echo "$rc" >"$results/$name.build.status"
  done
}

start_background_builds() {
  background_builds "$@" </dev/null &
  background_pid=$!
}

# Waits for a background build; its log is shown when it failed.
await_build() {
  local name=$1 status="$results/$1.build.status"
  while [ ! -f "$status" ]; do
    if ! kill -0 "$background_pid" 2>/dev/null && [ ! -f "$status" ]; then
      echo "the background build of $name ended without a status"
      return 1
    fi
    sleep 1
  done
  if [ "$(cat "$status")" != 0 ]; then
    tail -n 80 "$results/$name.build.log"
    echo "the $name build failed (whole log: $results/$name.build.log)"
    return 1
  fi
  echo "built in the background in $(clock "$(cat "$results/$name.build.secs")")"
}

# A process and everything below it (a build's compilers, a suite's tests), all found before any
# is stopped, so that none is left behind as an orphan.
tree_of() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" 2>/dev/null); do tree_of "$child"; done
}
kill_tree() {
  # shellcheck disable=SC2046
  kill $(tree_of "$1") 2>/dev/null || true
}

stop_background() {
  [ -n "$background_pid" ] || return 0
  kill_tree "$background_pid"
}
trap stop_background EXIT

# ---- the stages ---------------------------------------------------------------------------------

stage_format() {
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
  count "$(git ls-files '*.cpp' '*.h' | wc -l) files"
}

# Configures a preset. A build folder left configured with another compiler (an older dev preset
# used g++) is configured afresh: CMake would otherwise drop the preset's variables with the cache.
configure() {
  local preset=$1 want cache="build/$1/CMakeCache.txt"
  want=$(python3 -c 'import json,sys; p={c["name"]:c for c in json.load(open("CMakePresets.json"))["configurePresets"]}[sys.argv[1]]; print(p["cacheVariables"].get("CMAKE_CXX_COMPILER",""))' "$preset")
  if [ -f "$cache" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*${want:-c++}\$" "$cache"; then
    cmake --preset "$preset" --fresh >/dev/null
  else
    cmake --preset "$preset" >/dev/null
  fi
}

stage_build() {
  configure dev
  cmake --build --preset dev -j "$jobs"
  count "$(find build/dev -name '*.o' | wc -l) objects"
}

stage_debug() {
  if [ "$mode" = quick ]; then
    run_ctest dev -LE e2e
  else
    run_ctest dev
  fi
}

stage_page() { run_node_tests tests/ui/; }

# One file at a time: the launcher counts any game running on the machine, so a stand-in game
# started by one file would lock the saves and Home of another running beside it.
stage_browser() {
  EC_DEVSERVER="$root/build/dev/ember-crown-devserver" run_node_tests --test-concurrency=1 tests/e2e/page/
}

# Runs one fuzz target for its time from a copy of its seed corpus.
fuzz_one() {
  local target=$1 name work corpus runs
  name=$(basename "$target")
  corpus="tests/fuzz/${name#fuzz_}/corpus"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  if ! "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "$name found a failing input (kept in $work)"
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)/\1/p' "$work.log")
  echo "-- $name: ${runs:-0} inputs"
  echo "${runs:-0}" >"$results/fuzz.$name.runs"
  rm -rf "$work" "$work.log"
}

# The fuzz targets (built by the debug stage), as many at once as there are cores.
stage_fuzz() {
  local targets=(build/dev/tests/fuzz/*/fuzz_*) pids=() failed=0 target pid total=0 f
  for target in "${targets[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
    if ((${#pids[@]} >= jobs)); then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0))
  for f in "$results"/fuzz.*.runs; do total=$((total + $(cat "$f"))); done
  count "${#targets[@]} targets, $total inputs in ${fuzz_seconds} s each"
}

stage_release() {
  await_build release
  count "2 executables"
}

stage_tsan() {
  await_build tsan
  run_ctest tsan
}

# ---- the run and its table ----------------------------------------------------------------------

names=()
walls=()
verdicts=()
started=$SECONDS

clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

table() {
  local i counted built
  echo
  printf '%-8s %7s  %-7s %s\n' stage wall result counted
  for i in "${!names[@]}"; do
    counted=$(cat "$results/${names[$i]}.count" 2>/dev/null || true)
    built=""
    [ -f "$results/${names[$i]}.build.secs" ] &&
      built=" (its build: $(clock "$(cat "$results/${names[$i]}.build.secs")") in the background)"
    printf '%-8s %7s  %-7s %s%s\n' "${names[$i]}" "$(clock "${walls[$i]}")" "${verdicts[$i]}" "$counted" "$built"
  done
  printf '%-8s %7s\n' total "$(clock $((SECONDS - started)))"
}

run_stage() {
  stage=$1
  local title=$2 start=$SECONDS rc
  echo
  echo "==== $title"
  set +e
  (
    set -e
    "stage_$stage"
  )
  rc=$?
  set -e
  names+=("$stage")
  walls+=($((SECONDS - start)))
  if [ "$rc" -eq 0 ]; then
    verdicts+=(passed)
    return
  fi
  verdicts+=(FAILED)
  table
  echo
  echo "stage $stage failed (exit $rc)"
  exit 1
}

run_stage format "format (clang-format, no diff allowed)"
run_stage build "debug build (clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets)"
if [ "$mode" = full ]; then
  start_background_builds tsan release
  run_stage fuzz "fuzz targets (${fuzz_seconds} s each)"
fi
run_stage debug "debug tests (every ctest suite, the window under Xvfb among them)"
run_stage page "page logic (node)"
if [ "$mode" = full ]; then
  run_stage browser "page in Chromium against the development server (Playwright)"
  run_stage tsan "ThreadSanitizer"
  run_stage release "release build (what tools/run.sh starts)"
fi

table
echo
echo "stages: ${#names[@]} passed, 0 failed"
