#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon in the foreground with the caller's
# environment (ML_AGENT_TOKEN, ML_BACKEND_URL, ML_AGENT_SOCKET).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default >/dev/null
exec build/default/agent/daemon/daemon
