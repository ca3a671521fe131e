#!/usr/bin/env bash
# Type-checks the macOS backend on a machine without Apple's SDK: clang in Objective-C++ mode,
# -fsyntax-only, over every file of agent/companion/platform/macos, against the project's
# declarations of the Apple API the backend uses (tools/macos-sdk-declarations) and GNUstep's
# Foundation and AppKit headers. It proves the backend consistent with the platform interface
# and with the declared signatures; it cannot show how the code behaves on a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."

backend=agent/companion/platform/macos
# Debian's GNUstep is built on gcc's Objective-C runtime, whose headers sit in gcc's own include
# directory. That runtime does not support ARC, so ARC (on in the Apple build) is not checked.
objc_header=$(gcc -print-file-name=include/objc/objc.h)
[ -f "$objc_header" ] || { echo "missing gcc's Objective-C headers (libobjc-12-dev)" >&2; exit 1; }
objc_runtime_headers=$(dirname "$objc_header")/..

flags=(
  -x objective-c++ -std=c++20 -fsyntax-only -fobjc-runtime=gcc
  -Wall -Wextra -Wpedantic -Werror -Wno-pragma-once-outside-header
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -I.
  -isystem tools/macos-sdk-declarations
  -isystem /usr/include/GNUstep
  -isystem "$objc_runtime_headers"
)

# Headers are checked on their own too, so that each includes what it uses. Tests are left to
# CTest: they build on any machine, against a fake of the calls they cover.
# The inner script is single-quoted on purpose: bash -c expands it, once per file.
# shellcheck disable=SC2016
find "$backend" \( -name '*.cpp' -o -name '*.mm' -o -name '*.h' \) ! -name '*_test.cpp' -print0 |
  sort -z |
  xargs -0 -n 1 -P 2 bash -c \
    'clang-14 "$@" || { echo "macOS backend check failed: ${*: -1}" >&2; exit 1; }' check "${flags[@]}"
