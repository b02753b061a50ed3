#!/usr/bin/env bash
# The Debian package holds the program, its dialog module, its desktop entry with the icon that
# entry names, the manual page, the AppStream entry (these three named after the app id), the
# copyright file and the changelog; its dependencies were worked out from the binaries, the
# program's Depended on and GTK, which only the dialog module needs, Recommended; and the
# changelog, the AppStream entry's newest release and the package agree on the version.
# Usage: package_test.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/../../lib/helpers.sh"
deb=$(tested_package "$1") || exit
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
version=$(dpkg-deb -f "$deb" Version)
echo "$(basename "$deb"): Version: $version; Depends: $depends; Recommends: $recommends"
[[ $depends == *libc6* && $recommends == *libgtk-3-0* ]] \
    || fail "dependencies not read off the binaries"
[[ $depends != *libgtk* && $depends != *libglib* && $depends != *libx11* ]] \
    || fail "the package depends on what only its dialog module needs"

root=$TEST_TMP/root
dpkg-deb -x "$deb" "$root"
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$APP_ID.desktop")
metainfo=$root/usr/share/metainfo/$APP_ID.metainfo.xml
for file in usr/bin/cpureport \
            usr/lib/cpureport/cpureport-dialog.so \
            "usr/share/applications/$APP_ID.desktop" \
            "usr/share/icons/hicolor/scalable/apps/$icon.svg" \
            usr/share/man/man1/cpureport.1.gz \
            "usr/share/metainfo/$APP_ID.metainfo.xml" \
            usr/share/doc/cpureport/copyright \
            usr/share/doc/cpureport/changelog.gz; do
    [[ -f $root/$file ]] || fail "no $file"
done

# One name for all three, the one the box's window carries: the desktop matches the window to
# the entry by it, the software centre the entry to the AppStream file.
[[ $icon == "$APP_ID" ]] || fail "the desktop entry's icon is '$icon', not $APP_ID"
id=$(grep -o '<id>[^<]*</id>' "$metainfo")
launchable=$(grep -o '<launchable type="desktop-id">[^<]*<' "$metainfo")
[[ $id == "<id>$APP_ID</id>" ]] || fail "the AppStream entry's id is '$id', not $APP_ID"
[[ $launchable == *">$APP_ID.desktop<" ]] \
    || fail "the AppStream entry launches '$launchable', not $APP_ID.desktop"

changelog_version=$(zcat "$root/usr/share/doc/cpureport/changelog.gz" \
                    | dpkg-parsechangelog -l - -S Version)
release_version=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | cut -d '"' -f 2)
echo "newest changelog entry: $changelog_version; newest AppStream release: $release_version"
[[ $changelog_version == "$version" ]] || fail "changelog's newest entry is $changelog_version"
[[ $release_version == "$version" ]] || fail "AppStream entry's newest release is $release_version"

# The AppStream entry as software centres read it: beside the desktop entry it names.
tree_says=$(appstreamcli validate-tree --no-net "$root" 2>&1) \
    || fail "appstreamcli validate-tree: $tree_says"
