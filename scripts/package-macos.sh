#!/usr/bin/env bash
# Builds the installer package for a fleet of Macs. It lays out and checks the payload
# (/Applications/Marrowlinden.app and the two LaunchAgents in /Library/LaunchAgents) and the
# installer's scripts, anywhere. On a Mac with the identities set, it then signs the programs
# with the hardened runtime, builds and signs the package, has it notarized and staples the
# ticket; elsewhere it stops after the checks and says so.
#
# Usage: scripts/package-macos.sh [--programs DIR] [--version X.Y.Z] [--out DIR]
#   DIR holds the universal `companion` and `daemon` (default build/macos-universal, made by
#   scripts/check-macos-build.sh); the package and its layout go to --out (default
#   build/macos-package).
# Signing, on a Mac: ML_CODESIGN_IDENTITY ("Developer ID Application: …"),
# ML_INSTALLER_IDENTITY ("Developer ID Installer: …") and ML_NOTARY_PROFILE (a keychain
# profile stored with `xcrun notarytool store-credentials`).
set -euo pipefail
cd "$(dirname "$0")/.."
kit=$PWD/deploy
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"

programs=build/macos-universal version=0.0.0 out=build/macos-package
while [ $# -gt 0 ]; do
  case "$1" in
    --programs) programs=${2-}; shift 2 || fail "--programs needs a directory" ;;
    --version) version=${2-}; shift 2 || fail "--version needs X.Y.Z" ;;
    --out) out=${2-}; shift 2 || fail "--out needs a directory" ;;
    *) fail "unknown argument: $1 (usage: package-macos.sh [--programs DIR] [--version X.Y.Z] [--out DIR])" ;;
  esac
done

payload="$out/payload" scripts="$out/scripts"
rm -rf "$payload" "$scripts"
mkdir -p "$payload$(dirname "$fleet_app")" "$payload$fleet_agents_dir" "$scripts"
deploy/macos/make-bundle.sh "$programs" "$version" "$payload$(dirname "$fleet_app")" >/dev/null
for label in "${labels[@]}"; do
  render_agent "$kit" "$label" "$fleet_app" "$payload$fleet_agents_dir/$label.plist"
done
install -m 0755 deploy/macos/package-scripts/preinstall deploy/macos/package-scripts/postinstall \
  "$scripts/"
install -m 0644 deploy/layout.sh "$scripts/"

# The payload holds exactly the bundle and the agents, each agent starting a program that the
# bundle holds, and the scripts parse.
expected=$(printf '%s\n' "$fleet_app/Contents/Info.plist" "$fleet_app/Contents/MacOS/companion" \
  "$fleet_app/Contents/MacOS/daemon" "$fleet_agents_dir/${labels[1]}.plist" \
  "$fleet_agents_dir/${labels[0]}.plist" | sort)
actual=$(cd "$payload" && find . -type f | sed 's|^\.||' | sort)
[ "$actual" = "$expected" ] || fail "the payload holds: $actual"
for label in "${labels[@]}"; do
  agent="$payload$fleet_agents_dir/$label.plist"
  ! grep -q '@[A-Z_]*@' "$agent" || fail "$agent has a field left unfilled"
  program=$(grep -o "<string>$fleet_app/Contents/MacOS/[a-z]*</string>" "$agent" |
    sed 's|<string>\(.*\)</string>|\1|')
  [ -x "$payload$program" ] || fail "$agent starts $program, which the bundle does not hold"
done
for script in "$scripts"/*; do bash -n "$script" || fail "$script does not parse"; done

if [ "$(uname -s)" != Darwin ] || [ -z "${ML_CODESIGN_IDENTITY:-}" ]; then
  echo "package layout checked: $out (signing, packaging and notarizing need a Mac and the" \
    "ML_CODESIGN_IDENTITY, ML_INSTALLER_IDENTITY and ML_NOTARY_PROFILE settings)"
  exit 0
fi
: "${ML_INSTALLER_IDENTITY:?set ML_INSTALLER_IDENTITY to the Developer ID Installer identity}"
: "${ML_NOTARY_PROFILE:?set ML_NOTARY_PROFILE to a notarytool keychain profile}"

app="$payload$fleet_app"
# Inside out: the daemon, then the bundle, whose executable is the companion.
codesign --force --options runtime --timestamp --sign "$ML_CODESIGN_IDENTITY" \
  --identifier com.marrowlinden.daemon "$app/Contents/MacOS/daemon"
codesign --force --options runtime --timestamp --sign "$ML_CODESIGN_IDENTITY" "$app"
codesign --verify --strict --deep "$app"

# The installer would otherwise update a copy of the bundle that a user moved elsewhere.
pkgbuild --analyze --root "$payload" "$out/components.plist"
plutil -replace 0.BundleIsRelocatable -bool NO "$out/components.plist"
pkgbuild --root "$payload" --component-plist "$out/components.plist" --scripts "$scripts" \
  --identifier "$package_id" --version "$version" --install-location / "$out/component.pkg"
package="$out/Marrowlinden-$version.pkg"
productbuild --package "$out/component.pkg" --sign "$ML_INSTALLER_IDENTITY" "$package"
xcrun notarytool submit "$package" --keychain-profile "$ML_NOTARY_PROFILE" --wait
xcrun stapler staple "$package"
echo "$package"
