#!/usr/bin/env bash
# Installs what is missing, builds, and runs the control plane in the foreground with the
# caller's environment (ML_CP_TOKENS_FILE, ML_CP_ADMIN_TOKENS_FILE or ML_CP_ADMIN_TOKEN,
# ML_CP_LISTEN and the rest; see the README). Without ML_CP_TOKENS_FILE it uses
# ~/.marrowlinden/control-plane/, writing there on first use a tokens file for one development
# agent whose token is "dev-token".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target control-plane >/dev/null

if [ -z "${ML_CP_TOKENS_FILE:-}" ]; then
  home_dir="$HOME/.marrowlinden/control-plane"
  mkdir -p "$home_dir"
  chmod 700 "$home_dir"
  export ML_CP_TOKENS_FILE="$home_dir/tokens"
  export ML_CP_DATABASE="${ML_CP_DATABASE:-$home_dir/control-plane.db}"
  if [ ! -e "$ML_CP_TOKENS_FILE" ]; then
    (umask 077 && echo "dev-token dev" >"$ML_CP_TOKENS_FILE")
  fi
fi
exec build/default/control-plane/control-plane
