#!/bin/sh
# cleanrun.sh <test binary> <card trap library>
#
# Runs a test binary the way a developer runs it by hand on a bench PC: no environment but PATH,
# QT_QPA_PLATFORM=offscreen and an empty HOME, with a card library on the loader's path. Fails
# when the run fails, loads the card library, or leaves anything in HOME, in its TMPDIR, in the
# machine-wide shared documents folder, in the card lock folder or in the real user's data and
# documents folders.
set -eu
binary="$1"
trap_library="$2"
shared=/srv/shared-documents
real_home="$(getent passwd "$(id -u)" | cut -d: -f6)"

work="$(mktemp -d "${TMPDIR:-/tmp}/tqm540-cleanrun-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/tmp" "$work/lib"
cp "$trap_library" "$work/lib/libOstrel.so"
touch "$work/started"
shared_before=absent
[ -e "$shared" ] && shared_before=present

env -i PATH="$PATH" QT_QPA_PLATFORM=offscreen HOME="$work/home" TMPDIR="$work/tmp" \
    LD_LIBRARY_PATH="$work/lib" TQM540_CARD_TRAP="$work/card-library-loaded" \
    "$binary" >"$work/output" 2>&1 || {
    cat "$work/output"
    echo "FAIL: $binary failed in a clean environment"
    exit 1
}

status=0
if [ -e "$work/card-library-loaded" ]; then
    echo "FAIL: the card library was loaded"
    status=1
fi
# The test's own folder (tqm540-test-*) may reappear in TMPDIR: the desktop database updaters
# it starts run detached and can finish writing after the test has removed the folder.
if [ -n "$(ls -A "$work/home")" ] || [ -n "$(ls -A "$work/tmp" | grep -v '^tqm540-test-')" ]; then
    echo "FAIL: left outside the test's own folder:"
    find "$work/home" "$work/tmp" -path "$work/tmp/tqm540-test-*" -prune -o -print | head -20
    status=1
fi
if [ "$shared_before" = absent ] && [ -e "$shared" ]; then
    echo "FAIL: $shared was created"
    status=1
fi
for folder in "$shared" "$real_home/.local/share/mime" "$real_home/.local/share/applications" \
    "$real_home/.local/share/icons" "$real_home/.local/state" "$real_home/.config" "$real_home/Documents" \
    /run/lock; do
    [ -d "$folder" ] || continue
    changed="$(find "$folder" -newer "$work/started" \( -path "*[Oo]rvane*" -o -path "*tqm540*" \) 2>/dev/null |
        head -5)"
    if [ -n "$changed" ]; then
        echo "FAIL: changed during the run:"
        echo "$changed"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "clean: $(basename "$binary") touched nothing outside its own folders"
exit "$status"
