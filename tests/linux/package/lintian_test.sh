#!/usr/bin/env bash
# lintian finds no error and no warning in the Debian package. The one exception is
# bogus-mail-host: the project has no public contact address yet, and the package names a
# reserved placeholder domain instead. Informational tags are shown, not judged.
# Usage: lintian_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
deb=$(tested_package "$1") || exit
# --fail-on none: the status then tells only whether lintian itself ran.
report=$(lintian --fail-on none --display-info "$deb" 2>"$TEST_TMP/lintian.err") \
    || { cat "$TEST_TMP/lintian.err"; fail "lintian did not run"; }
echo "lintian $(basename "$deb"):"
echo "${report:-(nothing)}"
objections=$(grep -E '^[EW]: ' <<<"$report" | grep -v ' bogus-mail-host ')
[[ -z $objections ]] || fail "lintian objects: $objections"
