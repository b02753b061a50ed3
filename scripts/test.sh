#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test; ends with what was
# skipped on this host, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}" "${LINUX_TEST_PACKAGES[@]}" "${WIN32_PACKAGES[@]}"

# Both are built first: the benchmark's smoke test runs the Windows program too.
for preset in linux win32; do
    cmake --preset "$preset" -DBUILD_TESTING=ON >/dev/null
    cmake --build --preset "$preset"
done

# skipped_tests PRESET: "name: reason" for each test of the last run that skipped itself, read
# from the test log: a shell test says "SKIP: reason", a GoogleTest case "...: Skipped" and then
# the reason on the next line.
skipped_tests() {
    awk '/^[0-9]+\/[0-9]+ Test: / {name = $3}
         /^SKIP: / {sub(/^SKIP: /, ""); print name ": " $0}
         reason_next {print name ": " $0; reason_next = 0}
         /: Skipped$/ {reason_next = 1}' "build/$1/Testing/Temporary/LastTest.log"
}

status=0
summary=()
for preset in linux win32; do
    echo "== tests: $preset"
    ctest --preset "$preset" || status=1
    while IFS= read -r line; do summary+=("  $preset: $line"); done < <(skipped_tests "$preset")
done

echo "== skipped on this host: ${#summary[@]}"
for line in "${summary[@]}"; do echo "$line"; done
exit "$status"
