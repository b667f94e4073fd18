# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages a fresh machine lacks
# and builds the tree natively into build/.
set -euo pipefail
# The top of the tree, also when the scripts are reached through a link.
cd -P "$(dirname "${BASH_SOURCE[0]}")/../.."

PACKAGES=(cmake make gcc g++ pkg-config libgtest-dev libgmock-dev libiniparser-dev iproute2)
# The command-line tool: its manual page is checked with groff.
PACKAGES+=(groff-base)
# Its start-up files: the unit is checked with systemd-analyze, the init
# script run under busybox sh.
PACKAGES+=(systemd busybox-static)
# The stop-point test: strace stops each call at each of its system calls,
# and busybox's hostname (above) is one of the readers of what a stop leaves.
PACKAGES+=(strace)
# The tool's JSON is read back with jq.
PACKAGES+=(jq)
# Every shell script is checked with shellcheck.
PACKAGES+=(shellcheck)

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || echo "$package"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (install them as root): $missing" >&2
    exit 1
  fi
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# build_native [CMAKE OPTION]...
# shellcheck disable=SC2120 # the options are optional
build_native() {
  cmake --preset native "$@" >/dev/null
  cmake --build --preset native -j "$(nproc)"
}

install_packages "${PACKAGES[@]}"
