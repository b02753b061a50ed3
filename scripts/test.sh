#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}" "${LINUX_TEST_PACKAGES[@]}" "${WIN32_PACKAGES[@]}"

# Both are built first: the benchmark's smoke test runs the Windows program too.
for preset in linux win32; do
    cmake --preset "$preset" -DBUILD_TESTING=ON >/dev/null
    cmake --build --preset "$preset"
done
status=0
for preset in linux win32; do
    echo "== tests: $preset"
    ctest --preset "$preset" || status=1
done
exit "$status"
