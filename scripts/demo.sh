#!/usr/bin/env bash
# Shows the library at work in a throwaway sandbox: its own host name
# ("sandbox"), an eth0 at 00:1a:2b:3c:4d:5e and its own /etc and /conf.
source "$(dirname "$0")/lib/setup.sh"

build_native >/dev/null
tool=build/tools/hostname-tool
build/tests/sandbox-run sh -c "
  set -x
  $tool hostname
  $tool mac
  $tool default
  $tool hostname
  cat /etc/hostname /etc/hosts
  $tool set-conf node-7 0
  $tool show --json
  cat /conf/hostname.conf
  $tool boot
  $tool hostname
  $tool set-conf --default
  $tool boot
  $tool hostname
"
