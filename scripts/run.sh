#!/usr/bin/env bash
# Installs what is missing, builds the Linux program and runs it: a dialog where a display is
# open, one line on standard output where none is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}"
cmake --preset linux -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset linux --target cpureport
exec build/linux/cpureport
