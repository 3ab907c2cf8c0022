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
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    # Without a terminal (CI) there is nobody to type a password: fail
    # at once instead of waiting.
    sudo=(sudo)
    [[ -t 0 ]] || sudo+=(-n)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# What building and running vorad needs.
VORAD_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libgtest-dev)
# What the test suite needs beyond that.
# libhamlib-utils: Hamlib's rigctl, a client of the rig access for other
# programs.
VORAD_TEST_PACKAGES=(libvterm-dev ser2net clang libclang-rt-dev libhamlib-utils)

vorad_configure_build() {
  local dir="$1"
  shift
  # Explicit returns: a caller that tests the result turns set -e off.
  cmake -S "$VORAD_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return
  cmake --build "$dir" -j "$VORAD_JOBS" || return
}
