#!/usr/bin/env bash
# Installs the pinned OpenID Connect server the OAuth tests run against, once,
# outside the source tree; prints the folder that holds its node_modules.
set -euo pipefail
version=9.5.2
dir=${QUILLO_OAUTH_SERVER_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillo-tests/oidc-provider-$version}
if [ ! -f "$dir/node_modules/oidc-provider/package.json" ]; then
  mkdir -p "$dir"
  # A lock so that tests started together install it once.
  exec 9>"$dir/.lock"
  flock 9
  if [ ! -f "$dir/node_modules/oidc-provider/package.json" ]; then
    (cd "$dir" && npm install --no-audit --no-fund --silent "oidc-provider@$version" >&2)
  fi
fi
echo "$dir"
