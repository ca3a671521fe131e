#!/usr/bin/env bash
# The agent's main job in one command: installs what is missing, builds, starts the reference
# control plane (demo policy, fresh tokens), the daemon and the companion on a scenario played
# on the simulated desktop, then tells what happened. Everything it started stops when it ends,
# Ctrl-C included.
# Usage: scripts/demo.sh [--scenario FILE] [--port PORT] [--keep-running]
#   --scenario FILE   play your own scenario (default: examples/demo.scenario). A line
#                     "# demo: NEED…" among its first comment lines sets the scene up:
#                     "without-daemon" starts no daemon, "observe-only" runs the companion
#                     with --observe-only.
#   --port PORT       the control plane's port on 127.0.0.1 (default 4001; 0 picks a free one)
#   --keep-running    leave the control plane up for the dashboard until Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."

scenario=examples/demo.scenario
port=4001
keep_running=false
while [ $# -gt 0 ]; do
  case "$1" in
    --scenario) scenario=${2:?--scenario needs a file}; shift 2 ;;
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --keep-running) keep_running=true; shift ;;
    *) echo "demo: unknown argument $1 (see the usage at the top of $0)" >&2; exit 2 ;;
  esac
done
[ -r "$scenario" ] || { echo "demo: cannot read the scenario $scenario" >&2; exit 2; }

# What the scenario needs, from its leading comment lines.
with_daemon=true
companion_arguments=()
read -ra needs <<<"$(sed -n -e '/^#/!q' -e 's/^# demo://p' "$scenario" | tr '\n' ' ')"
for need in "${needs[@]}"; do
  case "$need" in
    without-daemon) with_daemon=false ;;
    observe-only) companion_arguments+=(--observe-only) ;;
    *)
      echo "demo: $scenario needs \"$need\", which the demo cannot set up" \
        "(it knows without-daemon and observe-only)" >&2
      exit 2
      ;;
  esac
done

scripts/setup.sh --demo
echo "demo: building the control plane, the daemon and the companion (minutes the first time)"
cmake --preset default >/dev/null
# ninja's progress on one line, anything else (an error) as it comes.
cmake --build --preset default --target control-plane daemon companion |
  awk '/^\[[0-9]+\// { printf "\r  %s", $1; shown = 1; next }
       /^ninja: no work to do/ { next }
       { if (shown) print ""; shown = 0; print }
       END { if (shown) print "" }'

work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the trap below
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Waits until the log file holds the text, or the process has ended.
wait_for() {
  local log=$1 text=$2 pid=$3
  for _ in $(seq 1 500); do
    grep -q "$text" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  echo "demo: $(basename "$log" .log) did not start:" >&2
  cat "$log" >&2
  exit 1
}

random_token() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }
agent_token=$(random_token)
admin_token=$(random_token)
(umask 077 && echo "$agent_token demo-mac" >"$work/tokens")
mkdir -p "$work/home"

ML_CP_TOKENS_FILE="$work/tokens" ML_CP_POLICY_FILE=examples/demo-policy.json \
  ML_CP_DATABASE="$work/control-plane.db" ML_CP_LISTEN="127.0.0.1:$port" \
  ML_CP_ADMIN_TOKEN="$admin_token" \
  build/default/control-plane/control-plane 2>"$work/control-plane.log" &
pids+=($!)
wait_for "$work/control-plane.log" "listening on" "${pids[-1]}"
port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/control-plane.log" | head -1)

if [ "$with_daemon" = true ]; then
  HOME="$work/home" ML_AGENT_TOKEN="$agent_token" ML_BACKEND_URL="http://127.0.0.1:$port" \
    ML_AGENT_SOCKET="$work/agent.sock" \
    build/default/agent/daemon/daemon 2>"$work/daemon.log" &
  pids+=($!)
  wait_for "$work/daemon.log" "\[ipc\] listening on" "${pids[-1]}"
fi

status=0
HOME="$work/home" ML_AGENT_SOCKET="$work/agent.sock" ML_SIM_SCENARIO="$scenario" \
  build/default/agent/companion/companion "${companion_arguments[@]}" >"$work/companion.log" 2>&1 ||
  status=$?

echo
echo "What happened (the companion's log and the desktop's account, told plainly):"
sed -n \
  -e 's/^\[companion\] intercepted Return-key send in \(.*\): \(.*\)$/\n  You pressed Return in \1: \2/p' \
  -e 's/^\[companion\] intercepted send-button click in \(.*\): \(.*\)$/\n  You clicked Send in \1: \2/p' \
  -e 's/^\[companion\] allow — replaying send$/    ALLOWED by the control plane/p' \
  -e 's/^\[companion\] mask — rewriting composer, then replaying send$/    MASKED by the control plane/p' \
  -e 's/^\[companion\] BLOCK: composer unreadable.*$/    BLOCKED: the composer can no longer be read, so nothing unverified leaves/p' \
  -e 's/^\[companion\] BLOCK: \(.*\) — send suppressed, text left in composer$/    BLOCKED: \1/p' \
  -e 's/^\[companion\] fail-closed: \(.*\)$/    SUPPRESSED (fail-closed): \1/p' \
  -e 's/^\[companion\] --observe-only: passing through unmodified$/    PASSED THROUGH unjudged (observe-only)/p' \
  -e 's/^\[companion\] --observe-only: would BLOCK \(.*\) — passing through unmodified$/    would be BLOCKED \1, PASSED THROUGH (observe-only)/p' \
  -e 's/^\[desktop\] [^ ]* sent \(.*\)$/    the app sent: \1/p' \
  -e 's/^\[desktop\] notification \("[^"]*"\) \(.*\)$/    the user was told: \1 — \2/p' \
  -e 's/^\[desktop\] \([^ ]*\) value \(.*\)$/    the \1 still holds: \2/p' \
  -e 's/^\[companion\] WARNING: \([^ ]*\) .*$/\n  No readable composer in \1 (warned after 10 s)/p' \
  -e 's/^\[companion\] Composer unreadable for over \([0-9]*\)s in \([^ ]*\) .*$/  Selector breakage in \2 after \1 s: reported to the dashboard/p' \
  "$work/companion.log"
if [ "$status" -ne 0 ]; then
  echo
  echo "The companion exited with status $status. Its log:"
  sed 's/^/  /' "$work/companion.log"
fi
echo
if [ "$keep_running" = true ]; then
  for pid in "${pids[@]:1}"; do kill -TERM "$pid" 2>/dev/null || true; done
  echo "Dashboard: http://127.0.0.1:$port/dashboard/#token=$admin_token"
  echo "The control plane stays up for the dashboard; Ctrl-C stops it."
  wait "${pids[0]}" || true
else
  echo "The control plane has stopped; run again with --keep-running to look at the dashboard."
fi
exit "$status"
