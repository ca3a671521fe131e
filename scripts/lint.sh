#!/usr/bin/env bash
# Checks, changing nothing: C++ and Objective-C++ formatting against .clang-format, and the shell
# scripts with shellcheck. Takes seconds; run it before pushing, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."

find . -path ./build -prune -o -path ./.git -prune -o \
  \( -name '*.cpp' -o -name '*.mm' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
shellcheck -x scripts/*.sh tests/demo/*.sh deploy/*.sh deploy/macos/*.sh \
  deploy/macos/package-scripts/* deploy/tests/*.sh .ci/run
