#!/usr/bin/env bash
# Removes what install.sh installed for the user who runs it: unloads both LaunchAgents and
# deletes their property lists, the bundle, the configuration file (it holds the token) and the
# logs (the companion's holds the start of composer texts). Running it again changes nothing.
# ML_INSTALL_HOME replaces $HOME, as for install.sh.
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"

[ $# -eq 0 ] || fail "uninstall.sh takes no arguments"
require_launchctl

domain="gui/$(id -u)"
for label in "${labels[@]}"; do
  unload "$domain" "$label"
  rm -f "$user_agents_dir/$label.plist"
done
rm -rf "$user_app" "$user_legacy_dir" "$user_log_dir"
rm -f "$user_config_file"
rmdir "$user_config_dir" 2>/dev/null || true
echo "uninstalled: ${labels[*]} for user $(id -u)"
