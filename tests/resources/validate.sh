#!/bin/sh
# Runs the freedesktop.org validators on the desktop files that `cmake --install` installs:
#   validate.sh <desktop entry> <metainfo> <mime package>
# Every issue a validator reports fails the test, hints and info included. A validator that is
# not installed is left out; with none of them installed the test reports itself skipped (77).
set -u
desktop=$1
metainfo=$2
mimexml=$3
ran=0
failed=0

if command -v desktop-file-validate >/dev/null 2>&1; then
    ran=1
    out=$(desktop-file-validate "$desktop" 2>&1)
    rc=$?
    echo "desktop-file-validate $desktop: exit $rc"
    [ -n "$out" ] && echo "$out"
    if [ $rc -ne 0 ] || [ -n "$out" ]; then failed=1; fi
else
    echo "desktop-file-validate: not installed, left out"
fi

if command -v appstreamcli >/dev/null 2>&1; then
    ran=1
    out=$(appstreamcli validate --no-net --strict --pedantic "$metainfo" 2>&1)
    rc=$?
    echo "$out"
    echo "appstreamcli validate $metainfo: exit $rc"
    # The file names its developer as AppStream 1.0 (Debian 13) asks, which calls the older
    # <developer_name> deprecated; AppStream 0.16 (Debian 12) does not know the tag yet, and
    # that is its one remark allowed.
    if [ $rc -ne 0 ]; then
        others=$(echo "$out" | grep -E '^[EWIP]: ' | grep -v -E '^I: [^ ]+ unknown-tag developer$')
        if appstreamcli --version | grep -q 'version: 0\.' && [ -z "$others" ]; then
            echo "   (AppStream $(appstreamcli --version | sed 's/.*: //') does not know <developer> yet: accepted)"
        else
            failed=1
        fi
    fi
else
    echo "appstreamcli: not installed, left out"
fi

if command -v update-mime-database >/dev/null 2>&1; then
    ran=1
    tmp=$(mktemp -d)
    mkdir -p "$tmp/mime/packages"
    cp "$mimexml" "$tmp/mime/packages/"
    # It warns on stderr about anything it does not understand, but exits 0 all the same.
    out=$(XDG_DATA_HOME="$tmp" update-mime-database "$tmp/mime" 2>&1)
    rc=$?
    echo "update-mime-database with $mimexml: exit $rc"
    [ -n "$out" ] && echo "$out"
    if [ $rc -ne 0 ] || [ -n "$out" ] || [ ! -s "$tmp/mime/mime.cache" ]; then failed=1; fi
    rm -rf "$tmp"
else
    echo "update-mime-database: not installed, left out"
fi

[ $ran -eq 0 ] && exit 77
exit $failed
