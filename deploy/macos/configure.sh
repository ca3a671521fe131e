#!/usr/bin/env bash
# Gives every user of this Mac the agent token and the control plane's base URL, in a file that
# root owns and users cannot change; the daemon takes both from it before anything a user can
# set. Run as root, by hand or from a device-management script, before or after the package.
# Running daemons pick the change up at once. Running it again replaces the file.
#
# Usage: deploy/macos/configure.sh --backend-url URL --token-file FILE [--ca-file PEM]
#   FILE holds the agent token ("-": standard input), so that it never appears on a command line.
#   PEM holds the certificate authorities a control plane with a private certificate is verified
#   against; it is copied beside the configuration, which names the copy.
# ML_INSTALL_ROOT replaces / as the root of everything written (the tests use it).
set -euo pipefail

kit=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deploy/layout.sh
. "$kit/layout.sh"
root=${ML_INSTALL_ROOT:-}
[ -n "$root" ] || [ "$(id -u)" -eq 0 ] || fail "configure.sh writes a root-owned file: run it as root"

backend_url="" token_file="" ca_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --backend-url) backend_url=${2-}; shift 2 || fail "--backend-url needs a URL" ;;
    --token-file) token_file=${2-}; shift 2 || fail "--token-file needs a file" ;;
    --ca-file) ca_file=${2-}; shift 2 || fail "--ca-file needs a file" ;;
    *) fail "unknown argument: $1 (usage: configure.sh --backend-url URL --token-file FILE [--ca-file PEM])" ;;
  esac
done
if [ -n "$ca_file" ]; then
  grep -q -- "-----BEGIN CERTIFICATE-----" "$ca_file" 2>/dev/null ||
    fail "$ca_file: not a PEM file of certificates"
fi
take_agent_settings
require_launchctl

# Readable by the users' daemons, writable by root alone, in a folder only root may change.
umask 022
mkdir -p "$root$machine_config_dir"
machine_ca_file=""
if [ -n "$ca_file" ]; then
  machine_ca_file="$machine_config_dir/ca.pem"
  install -m 0644 "$ca_file" "$root$machine_ca_file.new"
  mv -f "$root$machine_ca_file.new" "$root$machine_ca_file"
fi
write_config "$root$machine_config_file" 0644 "$token" "$backend_url" "$machine_ca_file"
if [ -z "$root" ]; then chown -R 0:0 "$machine_config_dir"; fi

for uid in $(gui_uids); do
  launchctl kickstart -k "gui/$uid/${labels[0]}" 2>/dev/null || true
done
echo "configured: $root$machine_config_file"
