#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the normal, the
# AddressSanitizer+UndefinedBehaviorSanitizer and the clang 14 builds, the concurrent tests under
# ThreadSanitizer, and each fuzz target for a bounded time.
# Usage: scripts/test.sh [fuzzing seconds per target, default 72]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-72}

stage() { echo "=== $1 (${SECONDS}s elapsed)"; }

# The test binaries in which threads meet: the HTTP engine's thread and the event loop, the
# socket server's connections, the companion's client and its simulated desktop's main queue,
# the control plane's request threads on its service and storage.
# The others run on one thread, or only start the daemon as a child process, whose own threads
# these binaries already exercise in-process.
tsan_targets=(daemon_client_test daemon_ipc_server_test companion_ipc_client_test companion_sim_test
  cp_control_plane_test)
tsan_tests="^($(IFS='|'; echo "${tsan_targets[*]}"))\\."

scripts/setup.sh
for preset in default sanitize clang; do
  stage "$preset build"
  scripts/build.sh "$preset"
  stage "$preset tests"
  ctest --preset "$preset" -j2
done

stage "tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${tsan_targets[@]}"
stage "tsan tests"
# Races show only in some interleavings, so the selection runs more than once.
ctest --preset tsan -R "$tsan_tests" -j2 --repeat until-fail:3

stage "fuzz"
scripts/fuzz.sh "$fuzz_seconds"
stage "done"
