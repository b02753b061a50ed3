#!/usr/bin/env bash
# Installs what is missing, builds the Linux program and runs it: a dialog where a display is
# open, one line on standard output where none is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}"
# A build of its own without the tests, which need more packages than running does.
cmake --preset linux -B build/run -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --parallel 2 --target cpureport
exec build/run/cpureport
