#!/usr/bin/env bash
# Installs the agent for the user who runs it, on a Mac without device management: the bundle
# in ~/Applications, the daemon's configuration file, and the two LaunchAgents, which it
# (re)loads into the user's login session. Running it again replaces everything and reloads the
# agents. For a fleet, use the package (scripts/package-macos.sh) and configure.sh instead.
#
# Usage: deploy/install.sh --app PATH --backend-url URL --token-file FILE
#   PATH is the signed Marrowlinden.app; FILE holds the agent token ("-": standard input), so
#   that the token never appears on a command line.
# ML_INSTALL_HOME replaces $HOME as the root of everything installed (the tests use it).
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"

app="" backend_url="" token_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=${2-}; shift 2 || fail "--app needs a path" ;;
    --backend-url) backend_url=${2-}; shift 2 || fail "--backend-url needs a URL" ;;
    --token-file) token_file=${2-}; shift 2 || fail "--token-file needs a file" ;;
    *) fail "unknown argument: $1 (usage: install.sh --app PATH --backend-url URL --token-file FILE)" ;;
  esac
done

[ -n "$app" ] || fail "missing --app: the path of Marrowlinden.app"
for label in "${labels[@]}"; do
  program="$app/Contents/MacOS/${label#com.marrowlinden.}"
  [ -x "$program" ] || fail "missing program: $program is not an executable file"
done
take_agent_settings
require_launchctl

# Everything created here is the user's alone unless a mode below says otherwise.
umask 077
mkdir -p "$(dirname "$user_app")" "$user_config_dir" "$user_agents_dir"
chmod 0700 "$user_config_dir"

rm -rf "$user_app.new"
cp -R "$app" "$user_app.new"
chmod -R go+rX "$user_app.new"
rm -rf "$user_app" "$user_legacy_dir"
mv "$user_app.new" "$user_app"

write_config "$user_config_file" 0600 "$token" "$backend_url"

domain="gui/$(id -u)"
for label in "${labels[@]}"; do
  render_agent "$kit" "$label" "$user_app" "$user_agents_dir/$label.plist"
done
for label in "${labels[@]}"; do
  unload "$domain" "$label"
  launchctl bootstrap "$domain" "$user_agents_dir/$label.plist" ||
    fail "launchctl could not load $user_agents_dir/$label.plist"
done
echo "installed: ${labels[*]} for user $(id -u)"
