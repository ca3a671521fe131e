#!/usr/bin/env bash
# Builds the agent for the Mac on this machine: `daemon` and `companion` for arm64 and x86_64
# (deployment target 13.0) with clang 14 and ld64.lld against a macOS SDK root, joined by
# llvm-lipo into universal binaries, the application bundle that ships them, in
# build/macos-universal/, and the installer package's layout (scripts/package-macos.sh). It
# checks the bundle's property list, and that each program holds both architectures and loads
# nothing but the system's libraries, and it compiles for the Mac what
# must agree with the SDK: the pinned facts about the backend's declarations, the backend's tests
# and the tests of the Core Foundation text functions.
#
# It proves that the agent compiles and links against Apple's SDK; it cannot prove how the agent
# behaves on a Mac. The SDK root is ML_MACOS_SDK, or ~/.cache/macos-sdk; without one this says
# so in one line and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

sdk=${ML_MACOS_SDK:-${HOME:+$HOME/.cache/macos-sdk}}
if [ -z "$sdk" ] || [ ! -d "$sdk/usr/include" ]; then
  echo "macOS build skipped: no macOS SDK root at ${sdk:-\$HOME/.cache/macos-sdk}" \
    "(ML_MACOS_SDK; see docs/building.md, \"For the Mac\")"
  exit 0
fi
export ML_MACOS_SDK=$sdk

# GoogleTest's headers alone, so that the tests compile for the Mac with nothing else of this
# machine's include tree.
test_headers=$PWD/build/macos-test-headers
mkdir -p "$test_headers"
ln -sfn /usr/include/gtest "$test_headers/gtest"
ln -sfn /usr/include/gmock "$test_headers/gmock"

# The tests compile in the first architecture only: what they check does not differ between the
# two.
architectures=(arm64 x86_64)
for arch in "${architectures[@]}"; do
  headers=""
  [ "$arch" = "${architectures[0]}" ] && headers=$test_headers
  cmake --preset "macos-cross-$arch" -DML_MACOS_TEST_HEADERS="$headers" >/dev/null
  cmake --build --preset "macos-cross-$arch"
done

# The universal programs, then the application bundle that ships them.
universal=build/macos-universal
mkdir -p "$universal"
for program in agent/daemon/daemon agent/companion/companion; do
  slices=()
  for arch in "${architectures[@]}"; do slices+=("build/macos-cross-$arch/$program"); done
  llvm-lipo-14 -create "${slices[@]}" -output "$universal/$(basename "$program")"
done
app=$(deploy/macos/make-bundle.sh "$universal" 0.0.0 "$universal")

failed=0
fail() {
  echo "macOS build: $*" >&2
  failed=1
}

# The bundle's property list parses and says what macOS and a profile look for.
info="$app/Contents/Info.plist"
if ! plistutil -i "$info" -f bin -o "$universal/Info.bin" >/dev/null 2>&1 ||
  [ ! -s "$universal/Info.bin" ]; then
  fail "Info.plist does not parse"
fi
rm -f "$universal/Info.bin"
value() { xmllint --xpath "string(/plist/dict/key[.='$1']/following-sibling::*[1])" "$info"; }
kind() { xmllint --xpath "name(/plist/dict/key[.='$1']/following-sibling::*[1])" "$info"; }
[ "$(value CFBundleIdentifier)" = com.marrowlinden.agent ] || fail "Info.plist: bundle identifier"
[ "$(value CFBundleExecutable)" = companion ] || fail "Info.plist: executable"
[ "$(value CFBundleVersion)" = 0.0.0 ] || fail "Info.plist: version"
[ "$(value CFBundlePackageType)" = APPL ] || fail "Info.plist: package type"
[ "$(kind LSUIElement)" = true ] || fail "Info.plist: LSUIElement is not true"

for executable in "$app/Contents/MacOS/"*; do
  name=$(basename "$executable")
  llvm-lipo-14 "$executable" -verify_arch "${architectures[@]}" ||
    fail "$name is not universal: $(llvm-lipo-14 -archs "$executable")"
  # A Mac has only its own libraries, and a signed program may load no others.
  foreign=$(llvm-objdump-14 --macho --dylibs-used "$executable" |
    awk '/^\t/ {print $1}' | grep -v -E '^/(usr/lib|System/Library)/' | sort -u || true)
  [ -z "$foreign" ] || fail "$name loads libraries a Mac does not have:" "$foreign"
done
[ "$failed" -eq 0 ] || exit 1
scripts/package-macos.sh --programs "$universal" --out build/macos-package >/dev/null
echo "macOS build: Marrowlinden.app holds daemon and companion, universal" \
  "(${architectures[*]}), loading only system libraries; the package's layout is checked"
