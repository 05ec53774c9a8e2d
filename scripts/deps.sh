#!/usr/bin/env bash
# Installs the Debian packages TQM540 RF Switch Control needs, when missing, on Debian 12
# (bookworm) or 13 (trixie), and builds with a short progress report. Sourced by scripts/run (tqm540_install_deps run: building and running
# the program), by scripts/test (tqm540_install_deps test: that, and the tests' and CI gates'
# tools), by scripts/fuzz and by scripts/package (tqm540_install_package_tools as well).
#
# Nothing here relies on what a developer's machine happens to have: every program the build,
# the checks, the tests and the packaging call is in one of these lists (a minimal Debian 12,
# debootstrap --variant=minbase, has none of them; scripts/fresh-check proves it).

# Building the program, and what it uses at run time: the freedesktop database updaters it
# calls at every start, a font to draw with, Qt's HTTP server and WebSockets for the web page (and
# libxcrypt for its password's hash), and
# the Avahi client library that announces the unit on the network (mDNS/DNS-SD).
TQM540_RUN_PACKAGES=(
    cmake ninja-build g++ pkg-config libtirpc-dev libavahi-client-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-httpserver-dev qt6-websockets-dev libcrypt-dev
    shared-mime-info desktop-file-utils fonts-dejavu-core
)
# The LLVM tools are pinned to one version that both releases ship, so that the format gate gives
# the same verdict on either and the fuzzer is the same compiler: LLVM 19 (Debian 12 carries it
# since its 12.10 point release, Debian 13 as its default).
TQM540_LLVM_VERSION=19
# The tests, the fuzzer (clang's libFuzzer and sanitizer runtimes), the desktop-file validators,
# the real remote-control clients (PyVISA, lxi; python3 runs the client script), and the CI
# gates: the pinned formatter and the Qt-aware static check; for the VXI-11 tests, rpcbind, the
# service and protocol names it looks up (netbase: /etc/services, which a minimal Debian lacks) and
# what makes their network namespace (unshare, mount, ip); for the mDNS tests, a private system
# bus and Avahi daemon in each namespace and the clients that browse for the unit (avahi-browse,
# python3-zeroconf). The web page's tests: xmllint for
# the identification document, curl for headers, and a real browser (chromium, driven by
# Playwright from npm, see tqm540_install_playwright), openssl for the certificates of the HTTPS
# tests, and Prometheus (its promtool parses /metrics).
TQM540_TEST_PACKAGES=(
    "${TQM540_RUN_PACKAGES[@]}"
    "clang-format-$TQM540_LLVM_VERSION" clazy
    "clang-$TQM540_LLVM_VERSION" "libclang-rt-$TQM540_LLVM_VERSION-dev" "llvm-$TQM540_LLVM_VERSION"
    xvfb xauth appstream
    python3 python3-pyvisa python3-pyvisa-py lxi-tools
    rpcbind netbase iproute2 util-linux mount
    dbus avahi-daemon avahi-utils python3-zeroconf
    libxml2-utils curl chromium nodejs openssl prometheus
)
# Building the Debian package and checking it: dpkg-buildpackage checks for build-essential
# (dpkg-dev only recommends it), the build runs under fakeroot.
TQM540_PACKAGE_PACKAGES=(
    build-essential debhelper dpkg-dev fakeroot lintian
)

# Runs a command as root: directly when root, else through sudo. Without sudo it says what to do
# instead of failing on a missing command.
tqm540_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Installing Debian packages needs root, and sudo is not installed. Either run this" >&2
        echo "script as root once, or, as root, install sudo and give yourself the right to use it:" >&2
        echo "    apt-get install sudo && adduser $(id -un) sudo    # then log in again" >&2
        return 1
    fi
}

# Installs those of the named packages that are not installed yet. apt's own output goes to a
# log file and is shown only when it fails.
tqm540_install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "== installing ${#missing[@]} Debian packages and what they need (a few minutes on a new machine):"
    echo "   ${missing[*]}"
    tqm540_as_root true || return 1
    local started=$SECONDS log
    log="$(mktemp "${TMPDIR:-/tmp}/tqm540-apt.XXXXXX")"
    export DEBIAN_FRONTEND=noninteractive
    tqm540_as_root apt-get update -q >>"$log" 2>&1 || echo "   (apt-get update failed; trying with the package lists there are)"
    if ! tqm540_as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
        tail -n 30 "$log"
        echo "Installing the packages failed; apt's whole output is in $log" >&2
        return 1
    fi
    echo "   installed in $((SECONDS - started)) s"
    rm -f "$log"
}

# The release's code name from /etc/os-release ("bookworm", "trixie"), empty when it names none.
tqm540_release() {
    (
        [ -r /etc/os-release ] && . /etc/os-release
        echo "${VERSION_CODENAME:-}"
    )
}

# tqm540_install_deps run|test (default test)
tqm540_install_deps() {
    local release
    release="$(tqm540_release)"
    case "$release" in
    bookworm | trixie) ;;
    *) echo "== this is \"${release:-an unnamed release}\", not Debian 12 (bookworm) or 13 (trixie): the package names may not fit" ;;
    esac
    case "${1:-test}" in
    run) tqm540_install_packages "${TQM540_RUN_PACKAGES[@]}" ;;
    test) tqm540_install_packages "${TQM540_TEST_PACKAGES[@]}" ;;
    *) echo "tqm540_install_deps: run or test, not $1" >&2; return 2 ;;
    esac
}

# tqm540_install_playwright <folder>: puts playwright-core (the library only; it drives Debian's
# chromium, so no browser is downloaded) and axe-core (the accessibility checks the browser test
# runs in the page) into <folder>/node_modules, a folder of the build tree. Nothing is installed
# globally.
TQM540_PLAYWRIGHT_VERSION=1.49.1
TQM540_AXE_CORE_VERSION=4.10.2
tqm540_install_playwright() {
    local folder="$1"
    if grep -qs "\"version\": \"$TQM540_PLAYWRIGHT_VERSION\"" "$folder/node_modules/playwright-core/package.json" &&
        grep -qs "\"version\": \"$TQM540_AXE_CORE_VERSION\"" "$folder/node_modules/axe-core/package.json"; then
        return 0
    fi
    # Debian's nodejs comes without npm; NodeSource's carries its own and conflicts with Debian's.
    command -v npm >/dev/null 2>&1 || tqm540_install_packages npm || return 1
    mkdir -p "$folder" || return 1
    echo "== installing playwright-core $TQM540_PLAYWRIGHT_VERSION and axe-core $TQM540_AXE_CORE_VERSION into $folder"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$folder" --no-save --no-audit --no-fund \
        --loglevel=error "playwright-core@$TQM540_PLAYWRIGHT_VERSION" "axe-core@$TQM540_AXE_CORE_VERSION" >/dev/null
}

# The tools that build the Debian package and check it (scripts/package); the build's own
# packages come from tqm540_install_deps.
tqm540_install_package_tools() {
    tqm540_install_packages "${TQM540_PACKAGE_PACKAGES[@]}"
}

# The C++ sources and headers of the project, from the source tree itself (a clone, a git
# archive and a release tarball all have them), NUL-separated, relative to the root. Build and
# output folders are left out. Optional arguments: the top folders to list (default: all).
tqm540_source_files() {
    (
        cd "$TQM540_ROOT" || exit 1
        local tops=("$@")
        [ ${#tops[@]} -gt 0 ] || tops=(.)
        find "${tops[@]}" \( -path './build*' -o -path './out' -o -path './.git' -o -path './.cache' \) -prune \
            -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z
    )
}

# Runs a command holding the lock file $TQM540_BUILD_LOCK when it is set, so that builds and test
# runs of several checkouts on one small machine take turns.
tqm540_locked() {
    if [ -n "${TQM540_BUILD_LOCK:-}" ]; then
        flock "$TQM540_BUILD_LOCK" "$@"
    else
        "$@"
    fi
}

# tqm540_configure <build dir> [cmake options...]
tqm540_configure() {
    local build_dir="$1"
    shift
    echo "== configuring $build_dir"
    local log
    log="$(mktemp "${TMPDIR:-/tmp}/tqm540-cmake.XXXXXX")"
    if ! cmake -S "$TQM540_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# tqm540_build <build dir> [targets...]: builds, printing the progress every tenth of the way;
# the compiler's whole output goes to <build dir>/build.log and its errors are shown on failure.
tqm540_build() {
    local build_dir="$1"
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    local started=$SECONDS
    echo "== building $build_dir${1:+ ($*)}"
    local status
    { tqm540_locked cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}" 2>&1; echo $? >"$build_dir/build.status"; } |
        tee "$build_dir/build.log" |
        awk '/^\[[0-9]+\/[0-9]+\]/ {
                 split(substr($1, 2), n, "/"); step = int(10 * n[1] / n[2]);
                 if (step > shown) { shown = step; printf "   %d of %d steps\n", n[1], n[2]; fflush() }
             }'
    status="$(cat "$build_dir/build.status")"
    if [ "$status" -ne 0 ]; then
        grep -E -A12 '^FAILED:|error:' "$build_dir/build.log" | head -n 80
        echo "The build failed; its whole output is in $build_dir/build.log" >&2
        return "$status"
    fi
    echo "   built in $((SECONDS - started)) s"
}

tqm540_configure_and_build() {
    tqm540_configure "$@"
    tqm540_build "$1"
}
