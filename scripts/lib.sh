# Shared by the project's scripts: install what the build needs, only when
# it is missing, with apt-get.
set -euo pipefail

VORAD_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VORAD_JOBS="${VORAD_JOBS:-$(nproc)}"

vorad_need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    # Without a terminal (CI) there is nobody to type a password: fail
    # at once instead of waiting.
    sudo=(sudo)
    [[ -t 0 ]] || sudo+=(-n)
    if ! command -v sudo >/dev/null || { [[ ! -t 0 ]] && ! sudo -n true 2>/dev/null; }; then
      vorad_tell_packages "${missing[@]}"
      return 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# What to do when this user cannot install the packages: say which are
# missing and how root installs them.
vorad_tell_packages() {
  {
    echo "These Debian packages are missing: $*"
    echo "Without sudo (or its password) they cannot be installed from here. As root, run:"
    echo "  apt-get update && apt-get install --no-install-recommends $*"
    echo "(for instance with su -c '...'), or ask the machine's administrator; then run this again."
  } >&2
}

# What building and running vorad needs (dpkg-dev: dpkg-buildflags, the
# flags Debian's packages are built with, which an optimised build takes;
# libsystemd-dev: the hub tells systemd when it is ready).
VORAD_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libsystemd-dev dpkg-dev)
# What the test suite needs beyond that.
# libgtest-dev: the tests are GoogleTest programs.
# libhamlib-utils: Hamlib's rigctl and rigctld, clients of the rig access
# for other programs; python3-hamlib: the library WSJT-X's calls are made
# through in the tests.
# file: what cpack uses, beside dpkg-dev's dpkg-shlibdeps, to make the
# Debian package (it finds the programs in it), which a test makes;
# lintian: Debian's check of a package, which that test runs.
VORAD_TEST_PACKAGES=(libgtest-dev libvterm-dev ser2net clang libclang-rt-dev libhamlib-utils python3-hamlib file
  lintian)

vorad_configure_build() {
  local dir="$1"
  shift
  # Explicit returns: a caller that tests the result turns set -e off.
  cmake -S "$VORAD_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return
  cmake --build "$dir" -j "$VORAD_JOBS" || return
}
