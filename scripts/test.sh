#!/usr/bin/env bash
# Installs what is missing, checks formatting and the shell scripts, builds the agent for the Mac
# where a macOS SDK root is at hand, checks the deployment kit, then builds and runs every test in
# the normal build (g++ 12) and the AddressSanitizer+UndefinedBehaviorSanitizer build (clang 14,
# so that both compilers' warnings are checked), the demo, the concurrent tests under
# ThreadSanitizer, and each fuzz target for a bounded time.
# Usage: scripts/test.sh [fuzzing seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-20}

stage() { echo "=== $1 (${SECONDS}s elapsed)"; }

scripts/setup.sh
stage "lint"
scripts/lint.sh
stage "macOS build"
scripts/check-macos-build.sh
stage "deployment kit"
deploy/tests/check-kit.sh
# The dashboard's browser tests run in the default build only: what they test is the page, and
# the control plane under the sanitizers is driven by its own tests.
for preset in default sanitize; do
  stage "$preset build"
  scripts/build.sh "$preset"
  stage "$preset tests"
  if [ "$preset" = default ]; then
    ctest --preset "$preset" -j2
  else
    ctest --preset "$preset" -j2 -E '^dashboard_browser_test\.'
  fi
done

stage "demo"
tests/demo/demo_test.sh

# The test binaries in which threads meet carry the CTest label "threads" (ml_add_test's THREADS
# in CMake); the others run on one thread, or only start the daemon as a child process.
stage "tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target ml_threaded_tests
stage "tsan tests"
# Races show only in some interleavings, so the selection runs more than once.
ctest --preset tsan -L threads -j2 --repeat until-fail:2

stage "fuzz"
scripts/fuzz.sh "$fuzz_seconds"
stage "done"
