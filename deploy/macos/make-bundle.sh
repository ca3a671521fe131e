#!/usr/bin/env bash
# Lays out Marrowlinden.app from the two universal programs: Contents/MacOS/{companion,daemon}
# and Contents/Info.plist with the version filled in. It builds no code and signs nothing: on a
# Mac, codesign the bundle afterwards (README, "On the Mac").
#
# Usage: deploy/macos/make-bundle.sh PROGRAMS_DIR VERSION OUT_DIR
#   PROGRAMS_DIR holds `companion` and `daemon`; VERSION is dotted digits (1.4.0); the bundle is
#   made, or made anew, at OUT_DIR/Marrowlinden.app.
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || { echo "usage: make-bundle.sh PROGRAMS_DIR VERSION OUT_DIR" >&2; exit 2; }
programs_dir=$1 version=$2 out_dir=$3
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,2}$ ]] || { echo "error: bad version: $version" >&2; exit 1; }

app="$out_dir/Marrowlinden.app"
rm -rf "$app"
mkdir -p "$app/Contents/MacOS"
for program in companion daemon; do
  [ -x "$programs_dir/$program" ] || { echo "error: missing program: $programs_dir/$program" >&2; exit 1; }
  install -m 0755 "$programs_dir/$program" "$app/Contents/MacOS/$program"
done
sed -e "s|@VERSION@|$version|g" "$kit/Info.plist" >"$app/Contents/Info.plist"
echo "$app"
