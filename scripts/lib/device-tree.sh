# shellcheck shell=dash
# The device's files before any call, as the ARM guest's checks and the
# power cuts start from them: written here alone, sourced by
# scripts/guest/init.sh and scripts/guest/states.sh in the guest and by
# scripts/power-cut.sh on this machine.

# The build configuration's host-name prefix, under the root $1.
write_build_configuration() {
  printf 'CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX="host-"\n' >"$1/etc/featuredefine.conf"
}

# write_device_tree ROOT FLAG: the name "device" in /etc/hostname and
# /etc/hosts, the prefix, FLAG recorded as the user's choice in
# /conf/hostname.conf and 0 in the default configuration.
write_device_tree() {
  mkdir -p "$1/etc/defconfig" "$1/conf"
  echo device >"$1/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tdevice\n' >"$1/etc/hosts"
  write_build_configuration "$1"
  printf '[hostname]\nuse_default = %s\n' "$2" >"$1/conf/hostname.conf"
  printf '[hostname]\nuse_default = 0\n' >"$1/etc/defconfig/hostname.conf"
}
