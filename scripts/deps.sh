#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need, when missing.
# Sourced by scripts/run, scripts/test and scripts/package.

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

tqm540_install_deps() {
    tqm540_install_packages \
        cmake ninja-build g++ pkg-config clang-format \
        qt6-base-dev qt6-base-dev-tools libgl-dev \
        clang libclang-rt-14-dev llvm-14 \
        xvfb xauth shared-mime-info desktop-file-utils appstream \
        fonts-dejavu-core \
        python3-pyvisa python3-pyvisa-py lxi-tools
}

# The tools that build the Debian package and check it (scripts/package); the build's own
# packages come from tqm540_install_deps.
tqm540_install_package_tools() {
    tqm540_install_packages debhelper dpkg-dev fakeroot lintian
}

tqm540_configure_and_build() {
    local build_dir="$1"
    shift
    cmake -S "$TQM540_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j"$(nproc)"
}
