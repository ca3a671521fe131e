#!/usr/bin/env bash
# Checks the deployment kit on any machine: the property lists parse, the systemd units verify
# (where systemd-analyze exists), install.sh and uninstall.sh do what they say in a scratch home,
# and the package's payload, its installer scripts, configure.sh and uninstall-fleet.sh do what
# they say in a scratch root, with a launchctl that only records its calls and a dscl that lists
# made-up users. Takes a few seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Two parsers: xmllint against the property-list DTD's rules (it catches a key without a value,
# which libplist lets through), and libplist's own conversion to the binary form.
check_plist() {
  local file=$1 out="$scratch/plist.out"
  xmllint --noout --nonet --dtdvalid deploy/tests/plist.dtd "$file" >"$out" 2>&1 ||
    { cat "$out" >&2; fail "$file is not a valid property list"; return; }
  plistutil -i "$file" -f bin -o "$scratch/plist.bin" >"$out" 2>&1
  if [ -s "$out" ] || [ ! -s "$scratch/plist.bin" ]; then
    cat "$out" >&2
    fail "$file does not parse with libplist"
  fi
  rm -f "$scratch/plist.bin"
}

for file in deploy/macos/*.plist deploy/macos/*.mobileconfig; do check_plist "$file"; done

if command -v systemd-analyze >/dev/null; then
  # %h is the home directory: give it one that holds the program the unit starts.
  unit_home="$scratch/unit-home"
  mkdir -p "$unit_home/.local/bin" "$scratch/runtime"
  chmod 0700 "$scratch/runtime"
  install -m 0755 /dev/null "$unit_home/.local/bin/marrowlinden-daemon"
  HOME=$unit_home XDG_RUNTIME_DIR="$scratch/runtime" \
    systemd-analyze verify --user deploy/linux/marrowlinden-daemon.service ||
    fail "the daemon's systemd unit does not verify"
  # The control plane's unit starts a program under /usr/local/bin: verify a copy that starts
  # one in the scratch directory instead.
  unit_copy="$scratch/unit-copy"
  mkdir -p "$unit_copy/bin"
  install -m 0755 /dev/null "$unit_copy/bin/marrowlinden-control-plane"
  sed "s|^ExecStart=/usr/local/bin/|ExecStart=$unit_copy/bin/|" \
    deploy/linux/marrowlinden-control-plane.service >"$unit_copy/marrowlinden-control-plane.service"
  systemd-analyze verify "$unit_copy/marrowlinden-control-plane.service" ||
    fail "the control plane's systemd unit does not verify"
else
  echo "note: systemd-analyze is not installed; the systemd units are not verified"
fi

# --- stand-ins for the Mac's tools, and a bundle of stand-in programs ---
mkdir -p "$scratch/stand-in" "$scratch/binaries"
calls="$scratch/launchctl.calls"
# Users 501 and 503 are logged in, 502 is not; launchctl answers "print gui/UID" accordingly.
cat >"$scratch/stand-in/launchctl" <<STAND_IN
#!/usr/bin/env bash
if [ "\$1" = print ]; then
  case "\$2" in gui/501 | gui/503) exit 0 ;; *) exit 113 ;; esac
fi
echo "\$*" >>"$calls"
STAND_IN
cat >"$scratch/stand-in/dscl" <<'STAND_IN'
#!/usr/bin/env bash
[ "$*" = ". -list /Users UniqueID" ] || { echo "dscl: unexpected $*" >&2; exit 1; }
printf '%s\n' "_www 70" "root 0" "ada 501" "grace 502" "alan 503" "nobody -2"
STAND_IN
chmod +x "$scratch/stand-in/launchctl" "$scratch/stand-in/dscl"
for program in daemon companion; do
  printf '#!/bin/sh\necho %s\n' "$program" >"$scratch/binaries/$program"
  chmod 0755 "$scratch/binaries/$program"
done
deploy/macos/make-bundle.sh "$scratch/binaries" 1.2.3 "$scratch" >/dev/null
bundle="$scratch/Marrowlinden.app"
labels=(com.marrowlinden.daemon com.marrowlinden.companion)

expect_mode() {
  local path=$1 mode=$2 actual
  actual=$(stat -c %a "$path" 2>/dev/null) || { fail "$path was not installed"; return; }
  [ "$actual" = "$mode" ] || fail "$path has mode $actual, not $mode"
}

# An agent's property list: valid, filled in, free of the token, starting its program in APP
# itself (no shell, whose team the managed login items would not match), with the program's own
# log under the user's home.
expect_agent() {
  local plist=$1 app=$2 label=$3 program=${3#com.marrowlinden.} arguments
  check_plist "$plist"
  ! grep -q '@[A-Z_]*@' "$plist" || fail "$plist has a field left unfilled"
  ! grep -q 't0k' "$plist" || fail "$plist holds the token"
  arguments=$(xmllint --xpath \
    "/plist/dict/key[.='ProgramArguments']/following-sibling::array[1]/string/text()" "$plist" |
    tr '\n' '|')
  [ "$arguments" = "$app/Contents/MacOS/$program|--log-file|~/Library/Logs/Marrowlinden/$program.log|" ] ||
    fail "$plist starts: $arguments"
  grep -q '<string>com.marrowlinden.agent</string>' "$plist" ||
    fail "$plist does not name the bundle it belongs to"
}

# Characters that must be escaped on their way into JSON, XML and sed.
token='t0k"en\&|<x>'
printf '%s' "$token" >"$scratch/token"
backend_url='https://cp.example/a?b=1&c=<2>|3'
expected_config='{"token": "t0k\"en\\&|<x>", "backendUrl": "https://cp.example/a?b=1&c=<2>|3"}'
with_stand_ins() { PATH="$scratch/stand-in:$PATH" "$@"; }

# --- install.sh and uninstall.sh in a scratch home ---
home="$scratch/home"
mkdir -p "$home/Library/Application Support/Marrowlinden/bin"
uid=$(id -u)
app="$home/Applications/Marrowlinden.app"
agents="$home/Library/LaunchAgents"
config="$home/.marrowlinden/config.json"

run_install() {
  ML_INSTALL_HOME=$home with_stand_ins deploy/install.sh \
    --app "$bundle" --backend-url "$backend_url" --token-file "$scratch/token"
}

# Twice: the second run must leave the same files and reload the agents.
for run in first second; do
  : >"$calls"
  run_install >/dev/null || fail "install ($run run) failed"

  diff -r "$bundle" "$app" >/dev/null || fail "the bundle was not copied whole"
  expect_mode "$app/Contents/MacOS/companion" 755
  [ ! -e "$home/Library/Application Support/Marrowlinden" ] ||
    fail "the earlier kit's programs were left behind"
  expect_mode "$home/.marrowlinden" 700
  expect_mode "$config" 600
  [ "$(cat "$config")" = "$expected_config" ] || fail "config.json: $(cat "$config")"

  expected_calls=""
  for label in "${labels[@]}"; do
    expect_mode "$agents/$label.plist" 644
    expect_agent "$agents/$label.plist" "$app" "$label"
    expected_calls+="bootout gui/$uid/$label"$'\n'"bootstrap gui/$uid $agents/$label.plist"$'\n'
  done
  [ "$(cat "$calls")"$'\n' = "$expected_calls" ] ||
    fail "install ($run run) called launchctl with: $(cat "$calls")"
done

# A token saved on Windows, or with blanks after it, is written without them.
printf '%s\r\n \t\n' "$token" >"$scratch/token"
run_install >/dev/null || fail "install with a token ending in CR LF failed"
[ "$(cat "$config")" = "$expected_config" ] ||
  fail "config.json from a token ending in CR LF: $(cat -A "$config")"
printf '%s' "$token" >"$scratch/token"

# Each missing prerequisite is named, and nothing is loaded.
rm -rf "$home" && mkdir -p "$home" "$scratch/empty"
: >"$scratch/empty-token"
printf ' \r\n' >"$scratch/blank-token"
printf 'tok\ten' >"$scratch/control-token"
while IFS='|' read -r expected arguments; do
  : >"$calls"
  read -ra argv <<<"$arguments"
  if output=$(ML_INSTALL_HOME=$home with_stand_ins deploy/install.sh "${argv[@]}" 2>&1); then
    fail "install with '$arguments' succeeded"
  fi
  [[ "$output" == *"error: $expected"* ]] || fail "install with '$arguments' said: $output"
  [ ! -s "$calls" ] || fail "install with '$arguments' called launchctl"
  [ ! -e "$app" ] || fail "install with '$arguments' installed the bundle"
done <<CASES
missing --app|--backend-url u --token-file $scratch/token
missing program: $scratch/empty/Contents/MacOS/daemon|--app $scratch/empty --backend-url u --token-file $scratch/token
missing --backend-url|--app $bundle --token-file $scratch/token
missing --token-file|--app $bundle --backend-url u
missing token file: $scratch/none|--app $bundle --backend-url u --token-file $scratch/none
empty token in $scratch/empty-token|--app $bundle --backend-url u --token-file $scratch/empty-token
empty token in $scratch/blank-token|--app $bundle --backend-url u --token-file $scratch/blank-token
bad token in $scratch/control-token: it holds a control character|--app $bundle --backend-url u --token-file $scratch/control-token
CASES
if output=$(ML_INSTALL_HOME=$home PATH=/usr/bin:/bin deploy/install.sh --app "$bundle" \
  --backend-url u --token-file "$scratch/token" 2>&1); then
  fail "install without launchctl succeeded"
fi
[[ "$output" == *"error: missing launchctl"* ]] || fail "install without launchctl said: $output"

# Uninstall, twice: everything goes, and the agents are unloaded each time.
run_install >/dev/null || fail "install before uninstall failed"
mkdir -p "$home/Library/Logs/Marrowlinden" && : >"$home/Library/Logs/Marrowlinden/companion.log"
for run in first second; do
  : >"$calls"
  ML_INSTALL_HOME=$home with_stand_ins deploy/uninstall.sh >/dev/null ||
    fail "uninstall ($run run) failed"
  left=$(find "$home" -type f)
  [ -z "$left" ] || fail "uninstall ($run run) left: $left"
  [ "$(cat "$calls")" = "bootout gui/$uid/${labels[0]}"$'\n'"bootout gui/$uid/${labels[1]}" ] ||
    fail "uninstall ($run run) called launchctl with: $(cat "$calls")"
done

# --- the package's payload and scripts, configure.sh and uninstall-fleet.sh in a scratch root ---
package="$scratch/package"
scripts/package-macos.sh --programs "$scratch/binaries" --version 1.2.3 --out "$package" >/dev/null ||
  fail "the package could not be laid out"
fleet_app=/Applications/Marrowlinden.app
payload_files=$(cd "$package/payload" && find . -type f | sort)
[ "$payload_files" = "$(printf '%s\n' "./Applications/Marrowlinden.app/Contents/Info.plist" \
  ./Applications/Marrowlinden.app/Contents/MacOS/companion \
  ./Applications/Marrowlinden.app/Contents/MacOS/daemon \
  ./Library/LaunchAgents/com.marrowlinden.companion.plist \
  ./Library/LaunchAgents/com.marrowlinden.daemon.plist)" ] || fail "the payload holds: $payload_files"
check_plist "$package/payload$fleet_app/Contents/Info.plist"
grep -q '<string>1.2.3</string>' "$package/payload$fleet_app/Contents/Info.plist" ||
  fail "the bundle does not carry the package's version"
for label in "${labels[@]}"; do
  expect_mode "$package/payload/Library/LaunchAgents/$label.plist" 644
  expect_agent "$package/payload/Library/LaunchAgents/$label.plist" "$fleet_app" "$label"
done
[ "$(ls "$package/scripts")" = "$(printf '%s\n' layout.sh postinstall preinstall)" ] ||
  fail "the package's scripts are: $(ls "$package/scripts")"

# The installer runs the scripts with the package, the destination and the volume's root.
root="$scratch/root"
mkdir -p "$root"
: >"$calls"
with_stand_ins "$package/scripts/preinstall" "$package/component.pkg" / "$root/" "$root/" ||
  fail "preinstall failed"
cp -R "$package/payload/." "$root/"
with_stand_ins "$package/scripts/postinstall" "$package/component.pkg" / "$root/" "$root/" ||
  fail "postinstall failed"
expected_calls=""
for user in 501 503; do
  for label in "${labels[@]}"; do expected_calls+="bootout gui/$user/$label"$'\n'; done
done
for user in 501 503; do
  for label in "${labels[@]}"; do
    expected_calls+="bootstrap gui/$user $root/Library/LaunchAgents/$label.plist"$'\n'
  done
done
[ "$(cat "$calls")"$'\n' = "$expected_calls" ] ||
  fail "the installer's scripts called launchctl with: $(cat "$calls")"

# The machine's settings: root's file, readable by the users' daemons, which restart.
machine_config="$root/Library/Application Support/Marrowlinden/config.json"
for run in first second; do
  : >"$calls"
  printf '%s\r\n' "$token" >"$scratch/token"
  ML_INSTALL_ROOT=$root with_stand_ins deploy/macos/configure.sh --backend-url "$backend_url" \
    --token-file - <"$scratch/token" >/dev/null || fail "configure ($run run) failed"
  expect_mode "$machine_config" 644
  [ "$(cat "$machine_config")" = "$expected_config" ] ||
    fail "the machine's config.json: $(cat -A "$machine_config")"
  [ "$(cat "$calls")" = "kickstart -k gui/501/${labels[0]}"$'\n'"kickstart -k gui/503/${labels[0]}" ] ||
    fail "configure ($run run) called launchctl with: $(cat "$calls")"
done
# With a private authority: its copy beside the configuration, which names it.
printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n' >"$scratch/ca.pem"
ML_INSTALL_ROOT=$root with_stand_ins deploy/macos/configure.sh --backend-url "$backend_url" \
  --token-file - --ca-file "$scratch/ca.pem" <"$scratch/token" >/dev/null ||
  fail "configure with a CA file failed"
expect_mode "$root/Library/Application Support/Marrowlinden/ca.pem" 644
cmp -s "$scratch/ca.pem" "$root/Library/Application Support/Marrowlinden/ca.pem" ||
  fail "configure did not copy the CA file"
[ "$(cat "$machine_config")" = "${expected_config%\}}, \"caFile\": \"/Library/Application Support/Marrowlinden/ca.pem\"}" ] ||
  fail "the machine's config.json with a CA file: $(cat -A "$machine_config")"
if output=$(ML_INSTALL_ROOT=$root with_stand_ins deploy/macos/configure.sh --backend-url \
  "$backend_url" --token-file "$scratch/token" --ca-file "$scratch/token" 2>&1); then
  fail "configure with a CA file that holds no certificate succeeded"
fi
[[ "$output" == *"not a PEM file of certificates"* ]] ||
  fail "configure with a CA file that holds no certificate said: $output"

if output=$(ML_INSTALL_ROOT=$root with_stand_ins deploy/macos/configure.sh \
  --backend-url $'u\x01' --token-file "$scratch/token" 2>&1); then
  fail "configure with a control character in the URL succeeded"
fi
[[ "$output" == *"error: bad backend URL: it holds a control character"* ]] ||
  fail "configure with a control character in the URL said: $output"

for run in first second; do
  : >"$calls"
  ML_INSTALL_ROOT=$root with_stand_ins deploy/macos/uninstall-fleet.sh >/dev/null ||
    fail "uninstall-fleet ($run run) failed"
  left=$(find "$root" -type f)
  [ -z "$left" ] || fail "uninstall-fleet ($run run) left: $left"
  expected_calls=""
  for user in 501 503; do
    for label in "${labels[@]}"; do expected_calls+="bootout gui/$user/$label"$'\n'; done
  done
  [ "$(cat "$calls")"$'\n' = "$expected_calls" ] ||
    fail "uninstall-fleet ($run run) called launchctl with: $(cat "$calls")"
done

[ "$failures" -eq 0 ] || { echo "$failures deployment kit check(s) failed" >&2; exit 1; }
echo "deployment kit: all checks passed"
