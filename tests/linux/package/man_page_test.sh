#!/usr/bin/env bash
# The manual page reads cleanly to both formatters Debian uses: mandoc and groff say nothing.
# Usage: man_page_test.sh PAGE
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
page=$1

mandoc_says=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: ${mandoc_says:-failed}"
groff_says=$(groff -man -ww -z "$page" 2>&1) || fail "groff -ww -z: ${groff_says:-failed}"
[[ -z $mandoc_says ]] || fail "mandoc -T lint: $mandoc_says"
[[ -z $groff_says ]] || fail "groff -ww -z: $groff_says"
echo "mandoc -T lint and groff -ww -z: nothing to say about $page"
