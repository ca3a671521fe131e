#!/usr/bin/env bash
# Removes the package's installation from this Mac: stops the agents in every login session and
# deletes the LaunchAgents, the bundle, the machine's configuration file (it holds the token)
# and the installer's receipt. Users' logs stay in their homes. Run as root. Running it again
# changes nothing. ML_INSTALL_ROOT replaces /, as for configure.sh.
set -euo pipefail

kit=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"
root=${ML_INSTALL_ROOT:-}
[ -n "$root" ] || [ "$(id -u)" -eq 0 ] || fail "uninstall-fleet.sh removes system files: run it as root"
[ $# -eq 0 ] || fail "uninstall-fleet.sh takes no arguments"
require_launchctl

for uid in $(gui_uids); do
  for label in "${labels[@]}"; do unload "gui/$uid" "$label"; done
done
for label in "${labels[@]}"; do rm -f "$root$fleet_agents_dir/$label.plist"; done
rm -rf "$root$fleet_app" "$root$machine_config_dir"
if [ -z "$root" ]; then pkgutil --forget "$package_id" >/dev/null 2>&1 || true; fi
echo "uninstalled: ${labels[*]} from every user"
