#!/usr/bin/env bash
# The start-up files as a device runs them: the systemd unit as systemd reads
# it (systemd-analyze verify needs no running systemd, so it works as root in
# CI), and the init script under busybox sh in a fresh sandbox world (host
# name "sandbox", eth0 at 00:1a:2b:3c:4d:5e, the default recorded). Neither
# lets a boot that never ends hold up the device's start.
#
# startup_test.sh SANDBOX_RUN UNIT INIT_SCRIPT SYSTEMD_ANALYZE BUSYBOX
set -uo pipefail
sandbox_run=$1 unit=$2 init=$3 systemd_analyze=$4 busybox=$5

source "$(dirname "$0")/../testkit/world.sh"

# Any warning counts: verify exits 0 on an unknown key.
verified=$("$systemd_analyze" verify --man=no "$unit" 2>&1; echo "exit $?")
check "systemd-analyze verify" "exit 0" "$verified"

in_sandbox() { "$sandbox_run" "$busybox" sh -c "$1" 2>&1; echo "exit $?"; }

check "start, then status" "$(printf 'host-001A2B3C4D5E\nexit 0')" \
  "$(in_sandbox "'$busybox' sh '$init' start && '$busybox' sh '$init' status")"
check "stop leaves the name" "$(printf 'sandbox\nexit 0')" \
  "$(in_sandbox "'$busybox' sh '$init' stop && '$busybox' sh '$init' status")"
check "an unknown action" "$(printf 'Usage: %s {start|stop|restart|status}\nexit 2' "$init")" \
  "$(in_sandbox "'$busybox' sh '$init' frob")"

# One bound for both: the unit's start timeout and the init script's.
unit_timeout=$(sed -n 's/^TimeoutStartSec=\([0-9][0-9]*\)s$/\1/p' "$unit")
check "the unit's start timeout" "10" "$unit_timeout"
check "the init script's bound" "$unit_timeout" "$(sed -n 's/^BOOT_TIMEOUT=\([0-9][0-9]*\)$/\1/p' "$init")"

# A boot that never finishes, and ignores TERM too, is stopped once the bound
# (1 s here) has passed; the kernel keeps its name. (The shell's own word for
# the killed job is its own.)
blocking="printf '#!/bin/sh\ntrap \"\" TERM\nexec sleep 30 </dev/null >/dev/null 2>&1\n' > /tmp/blocking-tool
  chmod +x /tmp/blocking-tool
  '$busybox' sed -e 's|^TOOL=.*|TOOL=/tmp/blocking-tool|' -e 's|^BOOT_TIMEOUT=.*|BOOT_TIMEOUT=1|' '$init' > /tmp/init
  started=\$('$busybox' date +%s)
  '$busybox' sh /tmp/init start
  status=\$?
  [ \$((\$('$busybox' date +%s) - started)) -le 4 ] && echo \"status \$status in time\"
  '$busybox' hostname"
check "a boot that never finishes" \
  "$(printf 'hostname-tool: boot did not finish in 1 s: stopped; the kernel keeps its host name\nstatus 137 in time\nsandbox\nexit 0')" \
  "$(in_sandbox "$blocking" | grep -v '^Killed$')"

checks_done
echo "startup: ok"
