#!/usr/bin/env bash
# Checks the deployment kit on any machine: the property lists parse, the systemd unit verifies
# (where systemd-analyze exists), and install.sh and uninstall.sh do what they say in a scratch
# home with a launchctl that only records its calls. Takes a few seconds.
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
    fail "the systemd unit does not verify"
else
  echo "note: systemd-analyze is not installed; the systemd unit is not verified"
fi

# --- install.sh and uninstall.sh in a scratch home ---
home="$scratch/home"
mkdir -p "$home" "$scratch/stand-in" "$scratch/binaries"
calls="$scratch/launchctl.calls"
cat >"$scratch/stand-in/launchctl" <<STAND_IN
#!/usr/bin/env bash
echo "\$*" >>"$calls"
STAND_IN
chmod +x "$scratch/stand-in/launchctl"
for program in daemon companion; do
  printf '#!/bin/sh\necho %s\n' "$program" >"$scratch/binaries/$program"
  chmod 0755 "$scratch/binaries/$program"
done
# Characters that must be escaped on their way into JSON, XML and sed.
token='t0k"en\&|<x>'
printf '%s' "$token" >"$scratch/token"
backend_url='https://cp.example/a?b=1&c=<2>|3'

run_install() {
  ML_INSTALL_HOME=$home PATH="$scratch/stand-in:$PATH" deploy/install.sh \
    --binaries "$scratch/binaries" --backend-url "$backend_url" --token-file "$scratch/token"
}

expect_mode() {
  local path=$1 mode=$2 actual
  actual=$(stat -c %a "$path" 2>/dev/null) || { fail "$path was not installed"; return; }
  [ "$actual" = "$mode" ] || fail "$path has mode $actual, not $mode"
}

uid=$(id -u)
app="$home/Library/Application Support/Marrowlinden"
agents="$home/Library/LaunchAgents"
logs="$home/Library/Logs/Marrowlinden"
config="$home/.marrowlinden/config.json"
labels=(com.marrowlinden.daemon com.marrowlinden.companion)

# Twice: the second run must leave the same files and reload the agents.
for run in first second; do
  : >"$calls"
  run_install >/dev/null || fail "install ($run run) failed"

  expect_mode "$app/bin/daemon" 755
  expect_mode "$app/bin/companion" 755
  cmp -s "$scratch/binaries/daemon" "$app/bin/daemon" || fail "the daemon was not copied"
  cmp -s "$scratch/binaries/companion" "$app/bin/companion" || fail "the companion was not copied"
  expect_mode "$home/.marrowlinden" 700
  expect_mode "$config" 600
  [ "$(cat "$config")" = '{"token": "t0k\"en\\&|<x>"}' ] || fail "config.json: $(cat "$config")"
  expect_mode "$logs" 700
  expect_mode "$logs/daemon.log" 600
  expect_mode "$logs/companion.log" 600

  expected_calls=""
  for label in "${labels[@]}"; do
    plist="$agents/$label.plist"
    expect_mode "$plist" 644
    check_plist "$plist"
    ! grep -q '@[A-Z_]*@' "$plist" || fail "$plist has a field left unfilled"
    ! grep -q 't0k' "$plist" || fail "$plist holds the token"
    grep -q "<string>$app/bin/${label#com.marrowlinden.}</string>" "$plist" ||
      fail "$plist does not start the installed program"
    grep -q "<string>$logs/${label#com.marrowlinden.}.log</string>" "$plist" ||
      fail "$plist does not log to its file"
    grep -q "<string>$home/.marrowlinden/agent.sock</string>" "$plist" ||
      fail "$plist does not name the socket"
    expected_calls+="bootout gui/$uid/$label"$'\n'"bootstrap gui/$uid $plist"$'\n'
  done
  grep -q '<string>https://cp.example/a?b=1&amp;c=&lt;2&gt;|3</string>' \
    "$agents/com.marrowlinden.daemon.plist" || fail "the daemon's plist lacks the backend URL"
  [ "$(cat "$calls")"$'\n' = "$expected_calls" ] ||
    fail "install ($run run) called launchctl with: $(cat "$calls")"
done

# A token saved on Windows, or with blanks after it, is written without them.
printf '%s\r\n \t\n' "$token" >"$scratch/token"
run_install >/dev/null || fail "install with a token ending in CR LF failed"
[ "$(cat "$config")" = '{"token": "t0k\"en\\&|<x>"}' ] ||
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
  if output=$(ML_INSTALL_HOME=$home PATH="$scratch/stand-in:$PATH" deploy/install.sh "${argv[@]}" 2>&1); then
    fail "install with '$arguments' succeeded"
  fi
  [[ "$output" == *"error: $expected"* ]] || fail "install with '$arguments' said: $output"
  [ ! -s "$calls" ] || fail "install with '$arguments' called launchctl"
done <<CASES
missing --binaries|--backend-url u --token-file $scratch/token
missing program: $scratch/empty/daemon|--binaries $scratch/empty --backend-url u --token-file $scratch/token
missing --backend-url|--binaries $scratch/binaries --token-file $scratch/token
missing --token-file|--binaries $scratch/binaries --backend-url u
missing token file: $scratch/none|--binaries $scratch/binaries --backend-url u --token-file $scratch/none
empty token|--binaries $scratch/binaries --backend-url u --token-file $scratch/empty-token
empty token|--binaries $scratch/binaries --backend-url u --token-file $scratch/blank-token
bad token: the agent token in $scratch/control-token holds a control character|--binaries $scratch/binaries --backend-url u --token-file $scratch/control-token
CASES
if output=$(ML_INSTALL_HOME=$home PATH=/usr/bin:/bin deploy/install.sh --binaries "$scratch/binaries" \
  --backend-url u --token-file "$scratch/token" 2>&1); then
  fail "install without launchctl succeeded"
fi
[[ "$output" == *"error: missing launchctl"* ]] || fail "install without launchctl said: $output"

# Uninstall, twice: everything goes, and the agents are unloaded each time.
run_install >/dev/null || fail "install before uninstall failed"
for run in first second; do
  : >"$calls"
  ML_INSTALL_HOME=$home PATH="$scratch/stand-in:$PATH" deploy/uninstall.sh >/dev/null ||
    fail "uninstall ($run run) failed"
  left=$(find "$home" -type f)
  [ -z "$left" ] || fail "uninstall ($run run) left: $left"
  [ "$(cat "$calls")" = "bootout gui/$uid/${labels[0]}"$'\n'"bootout gui/$uid/${labels[1]}" ] ||
    fail "uninstall ($run run) called launchctl with: $(cat "$calls")"
done

[ "$failures" -eq 0 ] || { echo "$failures deployment kit check(s) failed" >&2; exit 1; }
echo "deployment kit: all checks passed"
