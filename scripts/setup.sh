#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and fuzzing need; with --demo, only
# what building and running the demo needs (no second compiler, linters, plist tools or browser).
# Idempotent; run as root (or through sudo) on a fresh machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libasio-dev libcurl4-openssl-dev ca-certificates libsimdjson-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libicu-dev
  libre2-dev libsqlite3-dev libssl-dev libboost-dev procps
)
case "${1-}" in
  --demo) ;;
  "")
    packages+=(clang-14 libclang-rt-14-dev lld-14 llvm-14 clang-format shellcheck
      libplist-utils libxml2-utils chromium fonts-dejavu-core)
    ;;
  *) echo "usage: scripts/setup.sh [--demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
