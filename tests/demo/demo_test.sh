#!/usr/bin/env bash
# Runs the demo as a newcomer would, without a terminal, and checks the account it prints: each
# verdict happened, the masked message left with placeholders and without the values, and
# nothing the demo started is left behind.
set -euo pipefail
cd "$(dirname "$0")/../.."

programs='build/default/(control-plane/control-plane|agent/daemon/daemon|agent/companion/companion)'
running_before=$(pgrep -cf "$programs" || true)
account=$(scripts/demo.sh --port 0 </dev/null)

failures=0
expect() {
  if ! grep -qF -- "$1" <<<"$account"; then
    echo "demo test: the account lacks: $1" >&2
    failures=$((failures + 1))
  fi
}
expect 'ALLOWED by the control plane'
expect 'the app sent: "What is the capital of Portugal?"'
expect 'MASKED by the control plane'
expect 'the app sent: "Please email [EMAIL_1] the receipt for card [CARD_1]"'
expect 'the user was told: "Your message was masked before sending" — "Sensitive data masked: email, payment_card"'
expect 'BLOCKED: Prompt blocked: it contains aws_access_key'
expect 'the user was told: "Your message was not sent" — "Prompt blocked: it contains aws_access_key.'
expect 'the composer still holds: "Deploy with AKIAQ3EGUWXNXJ2ZLJ4P please"'
expect 'You clicked Send in Claude.app'
expect 'reported to the dashboard'
expect 'BLOCKED: the composer can no longer be read'
expect 'the user was told: "Your message was not sent" — "Marrowlinden cannot read the message box of Claude.app'
expect 'The control plane has stopped; run again with --keep-running'
if grep -q 'Dashboard:' <<<"$account"; then
  echo "demo test: the account offers a dashboard whose control plane has stopped" >&2
  failures=$((failures + 1))
fi

# Each example that needs a scene of its own says so in its header, and the demo sets it up.
account_of() { scripts/demo.sh --scenario "examples/$1.scenario" --port 0 </dev/null; }
scene_expect() {
  local name=$1 wanted=$2 unwanted=$3 told
  told=$(account_of "$name")
  grep -qF -- "$wanted" <<<"$told" ||
    { echo "demo test: $name lacks: $wanted" >&2; failures=$((failures + 1)); }
  if grep -qF -- "$unwanted" <<<"$told"; then
    echo "demo test: $name says: $unwanted" >&2
    failures=$((failures + 1))
  fi
}
scene_expect daemon-down 'SUPPRESSED (fail-closed): daemon unreachable' 'ALLOWED'
scene_expect observe-only 'PASSED THROUGH unjudged (observe-only)' 'BLOCKED:'

unknown=$(mktemp)
printf '# demo: teleport\napp claude "com.anthropic.claudefordesktop"\n' >"$unknown"
status=0
refusal=$(scripts/demo.sh --scenario "$unknown" 2>&1 >/dev/null) || status=$?
rm -f "$unknown"
if [ "$status" -ne 2 ] || [[ "$refusal" != *'needs "teleport", which the demo cannot set up'* ]]; then
  echo "demo test: a scenario needing what the demo cannot set up gave $status: $refusal" >&2
  failures=$((failures + 1))
fi

if grep -E 'the app sent:|the user was told:' <<<"$account" | grep -qE 'ada@example\.com|4539|AKIA'; then
  echo "demo test: a value that should never leave was sent or shown" >&2
  failures=$((failures + 1))
fi
if [ "$(pgrep -cf "$programs" || true)" -ne "$running_before" ]; then
  echo "demo test: the demo left a process behind" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$account" >&2
  echo "0 passed, $failures failed"
  exit 1
fi
echo "demo: every check passed"
