#!/usr/bin/env bash
# Builds the libFuzzer targets (ASan+UBSan, clang 14) and runs each for a bounded time on a copy
# of its seed corpus and its saved regressions, so that what the engine discovers never lands in
# the repository. Fails on any crash, sanitizer report, leak, time-out or violated property; the
# input that caused it is kept under build/fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 18]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-18}

# target:largest input. A request stream is long enough to hold several lines and lines over
# the target's reduced line limit; answers and configuration files are single small documents.
# The control plane's request bodies are documents too; the detectors get prompts long enough to
# hold several findings and the context around them.
targets=(
  ipc_request_fuzzer:4096
  control_plane_answer_fuzzer:2048
  config_file_fuzzer:1024
  control_plane_request_fuzzer:4096
  detector_fuzzer:8192
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]%%:*}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  max_len=${entry##*:}
  findings=build/fuzz/findings/$target
  mkdir -p "$work/$target" "$findings"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  if [ -d fuzz/regressions/"$target" ]; then cp fuzz/regressions/"$target"/* "$work/$target/"; fi
  echo "--- $target: ${seconds}s"
  if ! build/fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work/$target"; then
    echo "!!! $target failed; the input is in $findings/" >&2
    status=1
  fi
done
exit "$status"
