#!/usr/bin/env bash
# An install writes nothing outside its prefix (or its DESTDIR): each install
# runs in a mount namespace where every mount is read-only but the scratch
# folder it installs into, and each file of its manifest lies inside. Then
# where the installed files are and how they find their libraries:
# - `--prefix DIR`: DIR/etc/defconfig/hostname.conf, and a relocatable tree
#   (the library's run path $ORIGIN, the tool's the library folder from its
#   own) whose tool runs where it lies;
# - `DESTDIR=DIR --prefix /usr`: DIR/etc/defconfig/hostname.conf, and neither
#   the library nor the tool carries a run path.
#
# install_test.sh SOURCE_DIR BINARY_DIR CMAKE READELF LIBDIR BINDIR [EMULATOR...]
set -uo pipefail
source_dir=$1 binary_dir=$2 cmake=$3 readelf=$4 libdir=$5 bindir=$6
shift 6
emulator=("$@")
work=$binary_dir/install-test
rm -rf "$work"
mkdir -p "$work"

source "$source_dir/testkit/world.sh"

# in_read_only_world COMMAND...: COMMAND with every mount read-only but
# $work. The install's manifests are written into the build tree: each one
# is a file of $work there, so that nothing else of the tree is written and
# a concurrent install of the same tree keeps its own.
in_read_only_world() {
  local manifest
  for manifest in install_manifest.txt install_manifest_standins.txt install_manifest_startup.txt; do
    : >>"$binary_dir/$manifest"
    : >"$work/$manifest"
  done
  local namespace=(unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
  # shellcheck disable=SC2016 # the script's own variables, expanded there
  "${namespace[@]}" bash -c '
    work=$1 binary_dir=$2
    shift 2
    # Each mount keeps its other flags: in a user namespace they are locked.
    awk "{ print \$5, \$6 }" /proc/self/mountinfo | while read -r point options; do
      mount -o "remount,bind,${options/#rw/ro}" "$(printf "%b" "$point")" 2>/dev/null
    done
    mount --bind "$work" "$work" && mount -o remount,bind,rw "$work" || exit 125
    for manifest in install_manifest.txt install_manifest_standins.txt install_manifest_startup.txt; do
      mount --bind "$work/$manifest" "$binary_dir/$manifest" || exit 125
    done
    [ ! -w /etc ] && [ ! -w "$binary_dir" ] || { echo "the world is not read-only"; exit 125; }
    "$@"' in-read-only-world "$work" "$binary_dir" "$@"
}

# install_within DESTDIR PREFIX [COMPONENT]: installs (DESTDIR may be empty),
# and fails when a file of its manifest lies outside PREFIX, or is not in
# DESTDIR (the manifest names the files as installed, without it).
install_within() {
  local destdir=$1 prefix=$2 component=${3:-}
  local arguments=(--prefix "$prefix") manifest=install_manifest.txt
  if [ -n "$component" ]; then
    arguments+=(--component "$component")
    manifest=install_manifest_$component.txt
  fi
  local what="DESTDIR=$destdir cmake --install ${arguments[*]}" log outside
  log=$(in_read_only_world env DESTDIR="$destdir" "$cmake" --install "$binary_dir" "${arguments[@]}" 2>&1) ||
    { failed "$what: $log"; return; }
  [ -s "$work/$manifest" ] || failed "$what installed nothing"
  if [ -n "$destdir" ]; then
    outside=$(while IFS= read -r file || [ -n "$file" ]; do [ -e "$destdir$file" ] || echo "$file"; done <"$work/$manifest")
  else
    outside=$(grep -v "^$prefix/" "$work/$manifest")
  fi
  [ -z "$outside" ] || failed "$what installed outside ${destdir:-$prefix}: $outside"
}

run_path() { # FILE: its RUNPATH or RPATH, empty when it has none
  "$readelf" -dW "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p'
}
default_configuration=$(cat "$source_dir/data/hostname.conf")

# --- Into a prefix: relocatable -----------------------------------------------
prefix=$work/prefix
install_within "" "$prefix"
install_within "" "$prefix" standins
install_within "" "$prefix" startup
check "the default configuration in the prefix" "$default_configuration" \
  "$(cat "$prefix/etc/defconfig/hostname.conf" 2>&1)"
[ -x "$prefix/etc/init.d/hostname-tool" ] || failed "the init script is not in $prefix/etc/init.d"
# shellcheck disable=SC2016 # the loader's $ORIGIN, as written
check "the installed library's run path" '$ORIGIN' "$(run_path "$prefix/$libdir/libhostname.so.1.0.0")"
check "the installed tool's run path" "\$ORIGIN/$(realpath -m --relative-to="/p/$bindir" "/p/$libdir")" \
  "$(run_path "$prefix/$bindir/hostname-tool")"
printed=$(cd "$work" && "${emulator[@]}" "$prefix/$bindir/hostname-tool" --version 2>&1)
[[ $printed == "hostname-tool (libhostname) "* ]] || failed "the installed tool does not run where it lies: $printed"

# --- Staged for /usr: the device's places, no run path ------------------------
stage=$work/stage
install_within "$stage" /usr
check "the default configuration staged for /usr" "$default_configuration" \
  "$(cat "$stage/etc/defconfig/hostname.conf" 2>&1)"
check "the library's run path under /usr" "" "$(run_path "$stage/usr/$libdir/libhostname.so.1.0.0")"
check "the tool's run path under /usr" "" "$(run_path "$stage/usr/$bindir/hostname-tool")"

checks_done
rm -rf "$work"
echo "install: nothing written outside the prefix or DESTDIR; the default configuration and run paths as installed"
