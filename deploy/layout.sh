# shellcheck shell=bash
# The variables are read by the scripts that source this file.
# shellcheck disable=SC2034
# Where the kit installs, and the helpers its scripts share. Sourced, not run.

labels=(com.marrowlinden.daemon com.marrowlinden.companion)
bundle_id=com.marrowlinden.agent
package_id=com.marrowlinden.agent.pkg

# One user's installation (install.sh, uninstall.sh). ML_INSTALL_HOME replaces $HOME.
home=${ML_INSTALL_HOME:-$HOME}
user_app="$home/Applications/Marrowlinden.app"
user_agents_dir="$home/Library/LaunchAgents"
user_log_dir="$home/Library/Logs/Marrowlinden"
# The daemon's own defaults: the companion finds the socket there without being told.
user_config_dir="$home/.marrowlinden"
user_config_file="$user_config_dir/config.json"
# Where the kit's earlier versions put the two programs.
user_legacy_dir="$home/Library/Application Support/Marrowlinden"

# The whole Mac's installation (the package, configure.sh, uninstall-fleet.sh), under a root
# that is / on a Mac. The bundle sits at one fixed path, so that the privacy profile and the
# system's settings can name it by its identifier.
fleet_app=/Applications/Marrowlinden.app
fleet_agents_dir=/Library/LaunchAgents
# The daemon reads it before anything a user can set; users can read it, not change it.
machine_config_dir="/Library/Application Support/Marrowlinden"
machine_config_file="$machine_config_dir/config.json"

fail() {
  echo "error: $*" >&2
  exit 1
}

require_launchctl() {
  command -v launchctl >/dev/null || fail "missing launchctl: this kit installs on macOS only"
}

# Unloading an agent that is not loaded fails; that is the state wanted, so it is not an error.
unload() {
  launchctl bootout "$1/$2" 2>/dev/null || true
}

# The user IDs with a graphical login session now: where the agents run.
gui_uids() {
  local uid
  for uid in $(dscl . -list /Users UniqueID | awk '$2 >= 501 { print $2 }'); do
    if launchctl print "gui/$uid" >/dev/null 2>&1; then echo "$uid"; fi
  done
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

# Trailing white space (a carriage return from a file saved on Windows) goes; a value that still
# holds a control character is refused, since it would corrupt the JSON it is written into.
# Usage: clean_setting NAME VALUE; prints the cleaned value.
clean_setting() {
  local value=${2%"${2##*[![:space:]]}"}
  [ -n "$value" ] || fail "empty $1"
  case $value in
    *[[:cntrl:]]*) fail "bad $1: it holds a control character" ;;
  esac
  printf '%s' "$value"
}

# The agent token from a file, "-" for standard input, so that it never appears on a command line.
read_token() {
  local file=$1 token
  if [ "$file" = - ]; then
    token=$(cat)
  else
    [ -r "$file" ] || fail "missing token file: $file cannot be read"
    token=$(cat "$file")
  fi
  clean_setting "token in $file" "$token"
}

# The settings of install.sh and configure.sh: checks that --backend-url and --token-file were
# given, cleans the URL and reads the token. Reads backend_url and token_file; sets backend_url
# and token.
take_agent_settings() {
  [ -n "$backend_url" ] || fail "missing --backend-url: the control plane's base URL"
  backend_url=$(clean_setting "backend URL" "$backend_url")
  [ -n "$token_file" ] || fail "missing --token-file: the file that holds the agent token"
  token=$(read_token "$token_file")
}

# Writes the daemon's configuration file: the token and the control plane's base URL.
# Usage: write_config FILE MODE TOKEN URL [CA_FILE]
write_config() {
  local ca=""
  if [ -n "${5-}" ]; then ca=$(printf ', "caFile": "%s"' "$(json_escape "$5")"); fi
  printf '{"token": "%s", "backendUrl": "%s"%s}\n' "$(json_escape "$3")" "$(json_escape "$4")" \
    "$ca" >"$1.new"
  chmod "$2" "$1.new"
  mv -f "$1.new" "$1"
}

# The LaunchAgent LABEL for the bundle at APP, written to OUT.
# Usage: render_agent KIT LABEL APP OUT
render_agent() {
  sed -e "s|@APP@|$(sed_escape "$(xml_escape "$3")")|g" "$1/macos/$2.plist" >"$4"
  chmod 0644 "$4"
}
