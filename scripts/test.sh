#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs every test; ends with what was
# skipped on this host, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINUX_BUILD_PACKAGES[@]}" "${LINUX_TEST_PACKAGES[@]}" "${WIN32_PACKAGES[@]}"
ensure_wine_vm_kernel

# Where the VM can run, the first run on a machine makes the VM's Wine prefix, which takes
# minutes of an emulated CPU: it is made beside the builds and the Linux tests, and the Windows
# tests' session and the counted VM's comparison wait for it (or make it, should this fail; its
# log is build/wine-vm-prefix.log). Where Wine runs directly, only that comparison uses it.
# It runs below the tests (nice 10), so that the emulated processors never hold up the programs
# and boxes under test; the Windows tests that follow wait for it, the machine theirs by then.
prefix_job=""
if ! tests/lib/wine_vm.sh why-not >/dev/null && [[ ! -d $(tests/lib/wine_vm.sh prefix-dir) ]]; then
    mkdir -p build
    setsid nice -n 10 tests/lib/wine_vm.sh make-prefix </dev/null >build/wine-vm-prefix.log 2>&1 &
    prefix_job=$!
    trap '[[ -n $prefix_job ]] && kill -- "-$prefix_job" 2>/dev/null' EXIT
fi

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

if [[ -n $prefix_job ]]; then
    wait "$prefix_job" || true  # had it failed, the Windows tests' session said so
    prefix_job=""
fi

echo "== skipped on this host: ${#summary[@]}"
for line in "${summary[@]}"; do echo "$line"; done
exit "$status"
