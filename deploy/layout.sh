# shellcheck shell=bash
# The variables are read by the scripts that source this file.
# shellcheck disable=SC2034
# Where the kit installs, and the helpers install.sh and uninstall.sh share. Sourced, not run.

home=${ML_INSTALL_HOME:-$HOME}
uid=$(id -u)
domain="gui/$uid"
programs=(daemon companion)
labels=(com.marrowlinden.daemon com.marrowlinden.companion)

# A fixed place per user: privacy grants follow the signature, not the path, but launchd and
# the administrator need to know where the programs are.
app_dir="$home/Library/Application Support/Marrowlinden"
bin_dir="$app_dir/bin"
agents_dir="$home/Library/LaunchAgents"
log_dir="$home/Library/Logs/Marrowlinden"
# The daemon's own defaults; both programs are told the socket so they always meet.
config_dir="$home/.marrowlinden"
config_file="$config_dir/config.json"
socket_path="$config_dir/agent.sock"

fail() {
  echo "error: $*" >&2
  exit 1
}

require_launchctl() {
  command -v launchctl >/dev/null || fail "missing launchctl: this kit installs on macOS only"
}

# Unloading an agent that is not loaded fails; that is the state wanted, so it is not an error.
unload() {
  launchctl bootout "$domain/$1" 2>/dev/null || true
}

json_escape() {
  local text=${1//\\/\\\\}
  printf '%s' "${text//\"/\\\"}"
}

xml_escape() {
  # Quoted replacements: bash 5.2 otherwise reads "&" in them as the matched text.
  local text=${1//&/"&amp;"}
  text=${text//</"&lt;"}
  printf '%s' "${text//>/"&gt;"}"
}

# For the replacement side of a sed s||| command.
sed_escape() {
  printf '%s' "$1" | sed -e 's/[|&\\]/\\&/g'
}
