#!/usr/bin/env bash
# Installs the Debian 12 packages TQM540 RF Switch Control needs, when missing.
# Sourced by scripts/run (tqm540_install_deps run: building and running the program), by
# scripts/test (tqm540_install_deps test: that, and the tests' and CI gates' tools), by
# scripts/fuzz and by scripts/package (tqm540_install_package_tools as well).

# Building the program, and what it uses at run time: the freedesktop database updaters it
# calls at every start, and a font to draw with.
TQM540_RUN_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    shared-mime-info desktop-file-utils fonts-dejavu-core
)
# The tests, the fuzzer (clang's libFuzzer and sanitizer runtimes), the desktop-file validators,
# the real remote-control clients (PyVISA, lxi), and the CI gates: the pinned formatter and the
# Qt-aware static check.
TQM540_TEST_PACKAGES=(
    "${TQM540_RUN_PACKAGES[@]}"
    clang-format clazy
    clang libclang-rt-14-dev llvm-14
    xvfb xauth appstream
    python3-pyvisa python3-pyvisa-py lxi-tools
)

# Installs those of the named packages that are not installed yet (with sudo when not root).
tqm540_install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q || true
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# tqm540_install_deps run|test (default test)
tqm540_install_deps() {
    case "${1:-test}" in
    run) tqm540_install_packages "${TQM540_RUN_PACKAGES[@]}" ;;
    test) tqm540_install_packages "${TQM540_TEST_PACKAGES[@]}" ;;
    *) echo "tqm540_install_deps: run or test, not $1" >&2; return 2 ;;
    esac
}

# The tools that build the Debian package and check it (scripts/package); the build's own
# packages come from tqm540_install_deps.
tqm540_install_package_tools() {
    tqm540_install_packages debhelper dpkg-dev fakeroot lintian
}

# tqm540_configure <build dir> [cmake options...]
tqm540_configure() {
    local build_dir="$1"
    shift
    cmake -S "$TQM540_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

tqm540_configure_and_build() {
    tqm540_configure "$@"
    cmake --build "$1" -j"$(nproc)"
}
