#!/usr/bin/env bash
# prepare_prefix.sh WINE_RUN: makes the Wine session's prefix, the same way directly and in the
# VM: Wine's own set-up, then the settings the tests rely on (prefix.reg). It is read from the
# session's folder, which the VM shares at the same path.
set -euo pipefail
run=$1
dir=$(dirname "$run")
cp "$(dirname "$0")/prefix.reg" "$dir/prefix.reg"
"$run" wine wineboot -i </dev/null
cd "$dir"
"$run" wine reg import prefix.reg </dev/null
