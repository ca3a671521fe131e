#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the normal and the
# AddressSanitizer+UndefinedBehaviorSanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in default sanitize; do
  echo "=== $preset build"
  scripts/build.sh "$preset"
  ctest --preset "$preset" -j2
done
