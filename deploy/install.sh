#!/usr/bin/env bash
# Installs the agent for the user who runs it: both programs, the daemon's configuration file,
# the log directory and the two LaunchAgents, which it (re)loads into the user's login session.
# Running it again replaces everything and reloads the agents.
#
# Usage: deploy/install.sh --binaries DIR --backend-url URL --token-file FILE
#   DIR holds the signed `daemon` and `companion`; FILE holds the agent token ("-": standard
#   input), so that the token never appears on a command line.
# ML_INSTALL_HOME replaces $HOME as the root of everything installed (the tests use it).
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"

binaries="" backend_url="" token_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --binaries) binaries=${2-}; shift 2 || fail "--binaries needs a directory" ;;
    --backend-url) backend_url=${2-}; shift 2 || fail "--backend-url needs a URL" ;;
    --token-file) token_file=${2-}; shift 2 || fail "--token-file needs a file" ;;
    *) fail "unknown argument: $1 (usage: install.sh --binaries DIR --backend-url URL --token-file FILE)" ;;
  esac
done

[ -n "$binaries" ] || fail "missing --binaries: the directory that holds daemon and companion"
for program in "${programs[@]}"; do
  [ -x "$binaries/$program" ] || fail "missing program: $binaries/$program is not an executable file"
done
[ -n "$backend_url" ] || fail "missing --backend-url: the control plane's base URL"
[ -n "$token_file" ] || fail "missing --token-file: the file that holds the agent token"
if [ "$token_file" = - ]; then
  token=$(cat)
else
  [ -r "$token_file" ] || fail "missing token file: $token_file cannot be read"
  token=$(cat "$token_file")
fi
# A token file saved on Windows ends in a carriage return, one from an editor perhaps in blanks.
token=${token%"${token##*[![:space:]]}"}
[ -n "$token" ] || fail "empty token: $token_file holds no agent token"
case $token in
  *[[:cntrl:]]*) fail "bad token: the agent token in $token_file holds a control character" ;;
esac
require_launchctl

# Everything created here is the user's alone unless a mode below says otherwise.
umask 077
mkdir -p "$bin_dir" "$config_dir" "$log_dir" "$agents_dir"
chmod 0700 "$config_dir" "$log_dir"

for program in "${programs[@]}"; do
  install -m 0755 "$binaries/$program" "$bin_dir/$program"
done

printf '{"token": "%s"}\n' "$(json_escape "$token")" >"$config_file.new"
chmod 0600 "$config_file.new"
mv -f "$config_file.new" "$config_file"

# launchd would create the logs with its own default mode; created first, they keep 0600.
for program in "${programs[@]}"; do
  touch "$log_dir/$program.log"
  chmod 0600 "$log_dir/$program.log"
done

for label in "${labels[@]}"; do
  sed -e "s|@BIN_DIR@|$(sed_escape "$(xml_escape "$bin_dir")")|g" \
    -e "s|@LOG_DIR@|$(sed_escape "$(xml_escape "$log_dir")")|g" \
    -e "s|@SOCKET_PATH@|$(sed_escape "$(xml_escape "$socket_path")")|g" \
    -e "s|@BACKEND_URL@|$(sed_escape "$(xml_escape "$backend_url")")|g" \
    "$kit/macos/$label.plist" >"$agents_dir/$label.plist"
  chmod 0644 "$agents_dir/$label.plist"
done

for label in "${labels[@]}"; do
  unload "$label"
  launchctl bootstrap "$domain" "$agents_dir/$label.plist" ||
    fail "launchctl could not load $agents_dir/$label.plist"
done
echo "installed: ${labels[*]} for user $uid"
