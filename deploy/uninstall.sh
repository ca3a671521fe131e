#!/usr/bin/env bash
# Removes what install.sh installed for the user who runs it: unloads both LaunchAgents and
# deletes their property lists, the programs, the configuration file (it holds the token) and
# the logs (the companion's holds the start of composer texts). Running it again changes nothing.
# ML_INSTALL_HOME replaces $HOME, as for install.sh.
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"

[ $# -eq 0 ] || fail "uninstall.sh takes no arguments"
require_launchctl

for label in "${labels[@]}"; do
  unload "$label"
  rm -f "$agents_dir/$label.plist"
done
rm -rf "$app_dir" "$log_dir"
rm -f "$config_file"
rmdir "$config_dir" 2>/dev/null || true
echo "uninstalled: ${labels[*]} for user $uid"
