#!/bin/busybox sh
# shellcheck shell=dash
# The ARM guest's first process. The kernel's command line says what it runs:
#   guest.mode=suite guest.build=DIR guest.soak=N guest.start_up_runs=R
#       the start-up as a device's init runs it, once more on the disk
#       /dev/vda with nothing to change, R timed runs of it against its
#       floor, then the test programs of the build DIR (the soak N calls)
#   guest.mode=cut guest.writer=library|careless guest.mount=OPTIONS guest.last=0|1
#       one round of the power-cut campaign; the last one only checks
#   guest.mode=cost guest.calls=N [guest.bench=PROGRAM guest.args=A,B]
#       the benchmark PROGRAM A B, then N timed runs of the start-up
#   guest.mode=states guest.rows=FS:WRITER,...
#       every disk state a power cut may leave in each row's call
#       (/usr/libexec/crash-states/states.sh)
#   guest.mode=model
#       the crash states' replayer against the kernel's own write log
#       (/usr/libexec/crash-states/model.sh)
#   guest.mode=flash guest.rows=FS:WRITER,... [guest.costs=FS:WRITER,...]
#       [guest.recovery=FS:WRITER,... guest.cycles=N]
#       every chip state a cut at one of UBI's page programs or erasures
#       leaves in each row's calls, on UBIFS on simulated NAND; what each
#       call costs the flash; UBIFS's own power-cut emulation
#       (/usr/libexec/crash-states/flash.sh)
# Each line for the host starts with "guest: "; the host counts and tabulates.
# The guest ends with a power-off, which ends qemu; with -no-reboot a panic
# does too.

/bin/busybox --install -s
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# A build under /tmp (a fresh clone there) came with the initramfs: a tmpfs
# over it would hide the suite, and the initramfs's own root is writable.
[ -n "$(ls -A /tmp)" ] || mount -t tmpfs tmp /tmp
while read -r module; do insmod "/usr/lib/modules/$module.ko"; done </usr/lib/modules/load-order

parameter() { sed -n "s/.*\\bguest\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline; }
say() { echo "guest: $*"; }
finish() { say "exit $1"; sync; poweroff -f; }

# The example device: eth0's address and the build-configured prefix give the
# default host name.
DEFAULT_NAME=host-001A2B3C4D5E
add_eth0() { ip link add eth0 address 00:1a:2b:3c:4d:5e type veth peer name p0; }
# shellcheck disable=SC1091
. /usr/libexec/device-tree.sh
write_build_configuration ""

# The recorded choice: flag 0 or 1, or "-" for no configuration at all.
record_state() {
  rm -f /conf/hostname.conf /etc/defconfig/hostname.conf
  [ "$1" = - ] && return
  mkdir -p /etc/defconfig
  printf '[hostname]\nuse_default = %s\n' "$1" >/conf/hostname.conf
  cp /conf/hostname.conf /etc/defconfig/hostname.conf
}

# The state in which boot has nothing to change: flag, /etc/hostname, and
# /etc/hosts as the library writes it.
nothing_to_change() {
  record_state "$1"
  echo "$2" >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.0.1\t%s\n' "$2" >/etc/hosts
}

# boot FLAG NAME-IN-FILE EXPECTED: `hostname-tool boot` from the kernel's
# power-on name, which must leave EXPECTED in force and exit 0.
check_boot() {
  record_state "$1"
  echo "$2" >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$2" >/etc/hosts
  hostname '(none)'
  hostname-tool boot >/tmp/boot.out 2>&1 && [ "$(hostname)" = "$3" ] && { say "boot, flag $1: $3"; return; }
  say "boot, flag $1: FAILED: the kernel's name is '$(hostname)' (expected '$3')"
  sed 's/^/guest:   /' /tmp/boot.out
  return 1
}

# The disk's write counters after a sync: writes, merged writes, sectors,
# milliseconds writing.
disk_writes() { sync; awk '{ print $5, $6, $7, $8 }' /sys/block/vda/stat; }

# On the ext4 disk, holding /etc and /conf, a boot with nothing to change
# moves no counter; every file is read first, as a device's have been (the
# first read after a write updates its access time). A boot that applies a
# name must move them, or the counters see nothing.
check_boot_writes_nothing() {
  local failed=0 flag name before after
  mount -t ext4 /dev/vda /disk || { say "boot writes nothing: FAILED: no disk"; return 1; }
  mkdir -p /disk/etc /disk/conf
  cp -a /etc/. /disk/etc/
  mount --bind /disk/etc /etc
  mount --bind /disk/conf /conf
  for flag in 0 1; do
    name=node-7
    [ $flag = 1 ] && name=$DEFAULT_NAME
    nothing_to_change $flag $name
    find /etc /conf -type f -exec cat {} + >/dev/null
    hostname '(none)'
    before=$(disk_writes)
    hostname-tool boot >/tmp/boot.out 2>&1
    after=$(disk_writes)
    if [ "$before" = "$after" ] && [ "$(hostname)" = $name ]; then
      say "boot, nothing to change, flag $flag: $name, the disk's writes $before before and after"
    else
      say "boot, nothing to change, flag $flag: FAILED: the kernel's name '$(hostname)'" \
        "(expected '$name'), the disk's writes $before before, $after after"
      sed 's/^/guest:   /' /tmp/boot.out
      failed=1
    fi
  done
  nothing_to_change 1 node-7
  before=$(disk_writes)
  hostname-tool boot >/dev/null 2>&1
  after=$(disk_writes)
  if [ "$before" = "$after" ]; then
    say "boot, a name to apply: FAILED: the disk's writes $before did not move"
    failed=1
  else
    say "boot, a name to apply: the disk's writes $before before, $after after"
  fi
  umount /conf /etc /disk
  return $failed
}

# The timer's table and resets are made with the image (scripts/lib/guest.sh);
# the host labels the rows. The emulator translates code once for each
# address it runs at: with the libraries at new random addresses on each
# run, most of a program's time would be that translation, which no device
# pays, so the timing runs with the addresses fixed. Then what boot opens
# (and which opens fail) and the loader's relocations.
report_start_up() {
  local start_up=/usr/libexec/start-up randomized
  # shellcheck source=/dev/null # made with the image
  . "$start_up/reset-0"
  randomized=$(cat /proc/sys/kernel/randomize_va_space)
  echo 0 >/proc/sys/kernel/randomize_va_space
  if "$start_up/timer" "$1" $start_up/table >/tmp/times; then
    sed 's/^/guest: start-up /' /tmp/times
  else
    say "start-up: FAILED: a timed command failed"
  fi
  echo "$randomized" >/proc/sys/kernel/randomize_va_space
  nothing_to_change 0 node-7
  hostname '(none)'
  strace -f -e trace=open,openat -o /tmp/opens hostname-tool boot >/dev/null 2>&1
  say "hostname-tool boot: $(grep -c 'open' /tmp/opens) opens, $(grep -c ' = -1 ' /tmp/opens) failed"
  sed -n 's/.*open[a-z]*([^"]*"\([^"]*\)".* = -1 \([A-Z]*\).*/guest:   failed: \1 (\2)/p' /tmp/opens
  hostname '(none)'
  LD_DEBUG=statistics hostname-tool boot 2>&1 >/dev/null |
    sed -n 's/^ *[0-9]*:[[:space:]]*\(number of relocations.*\)/guest: the loader, \1/p'
  hostname '(none)'
}

# Every test program of the build in GoogleTest's own shards, one lane of
# programs per processor; then each output whole, for the host to count.
run_suite() {
  local build=$1 shards shard total=0 program pids='' reporter out status=0
  shards=$(nproc)
  for program in "$build"/tests/*_test; do total=$((total + shards)); done
  say "the armhf suite in $shards shards on $(uname -m), kernel $(uname -r)"
  mkdir -p /tmp/out
  while sleep 20; do say "suite: $(find /tmp/out -name '*.exit' | wc -l) of $total programs done"; done &
  reporter=$!
  for shard in $(seq 0 $((shards - 1))); do
    for program in "$build"/tests/*_test; do
      out=/tmp/out/${program##*/}.$shard
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$program" >"$out" 2>&1
      echo $? >"$out.exit"
    done &
    pids="$pids $!"
  done
  # shellcheck disable=SC2086 # a list of process ids
  wait $pids
  kill $reporter
  for out in /tmp/out/*.exit; do
    out=${out%.exit}
    say "ran ${out##*/}: exit $(cat "$out.exit")"
    sed "s|^|guest: ${out##*/}: |" "$out"
    [ "$(cat "$out.exit")" = 0 ] || status=1
  done
  return $status
}

suite_main() {
  local status=0
  export HOSTNAME_SOAK_CALLS
  HOSTNAME_SOAK_CALLS=$(parameter soak)
  add_eth0
  check_boot 1 node-7 $DEFAULT_NAME || status=1
  check_boot 0 node-7 node-7 || status=1
  check_boot - node-7 $DEFAULT_NAME || status=1
  check_boot_writes_nothing || status=1
  report_start_up "$(parameter start_up_runs)"
  ip link delete eth0
  run_suite "$(parameter build)" || status=1
  finish $status
}

# --- One round of the power-cut campaign --------------------------------------
# The disk holds initial/ (the state the campaign started from), etc/ and
# conf/. The round checks what the previous cut left, makes the next call of
# each function, checks that nothing stray is left, and then loops until the
# host cuts the power.

LONG_NAME=the-device-on-the-third-bench-of-the-lab
WATCHED='/etc/hostname /etc/hosts /conf/hostname.conf'
STEPS=4

# A careless writer, as a shell script would be: each file truncated and
# written, nothing forced to storage.
careless_write() {
  echo "$1" >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$1" >/etc/hosts
  [ -n "$2" ] && printf '[hostname]\nuse_default = %s\n' "$2" >/conf/hostname.conf
  hostname "$1"
}

# Step K of the loop: SetHostName, SetDefaultHostName and SetHostNameConf with
# names of 1, 17 and 41 characters, and the flag alternating.
step() {
  case "$WRITER:$1" in
    library:0) hostname-tool set a ;;
    library:1) hostname-tool default ;;
    library:2) hostname-tool set-conf "$LONG_NAME" ;;
    library:3) hostname-tool set-conf --default ;;
    careless:0) careless_write a ;;
    careless:1) careless_write "$DEFAULT_NAME" ;;
    careless:2) careless_write "$LONG_NAME" 0 ;;
    careless:3) careless_write "$DEFAULT_NAME" 1 ;;
  esac >/dev/null 2>&1
}

# Every whole text each watched file may hold, one file each under
# /tmp/texts/PATH/: the initial state's and those after each step, from two
# rounds of the steps on the guest's own /etc and /conf before the disk's are
# mounted over them.
write_texts() {
  local i=0 file
  cp -a /disk/initial/etc/. /etc
  cp -a /disk/initial/conf/. /conf
  while :; do
    for file in $WATCHED; do mkdir -p "/tmp/texts$file" && cp "$file" "/tmp/texts$file/$i"; done
    [ $i -eq $((2 * STEPS)) ] && return
    step $((i % STEPS))
    i=$((i + 1))
  done
}

# "torn PATH: BYTES" for each watched file that holds none of its whole
# texts, and for a configuration that the library cannot read. A system file
# may hold its text followed by empty lines (the library pads a shorter text
# before cutting the file) or by NUL bytes (a cut kept the length, not the
# data); the configuration must be whole exactly.
check_files() {
  local file tails result
  for file in $WATCHED; do
    case $file in /etc/*) tails='--empty-lines --nul-bytes' ;; *) tails= ;; esac
    # shellcheck disable=SC2086
    result=$(file-judge $tails "$file" "/tmp/texts$file"/* 2>&1)
    case $? in
      0) ;;
      1) say "torn $file: ${result#*: torn: }" ;;
      *) say "torn $file: not checked: $result" ;;
    esac
  done
  hostname-tool show >/dev/null 2>&1 || say "torn /conf/hostname.conf: it does not parse"
}

# "stray PATH" for each file that the initial state does not hold.
check_stray() {
  local folder path
  for folder in etc conf; do
    find "/$folder" -mindepth 1 -maxdepth 1 | while read -r path; do
      [ -e "/disk/initial/$folder/${path##*/}" ] || say "stray /$folder/${path##*/}"
    done
  done
}

cut_main() {
  local i=0
  WRITER=$(parameter writer)
  mount -t ext4 -o "$(parameter mount)" /dev/vda /disk || finish 1
  add_eth0
  write_texts
  mount --bind /disk/etc /etc
  mount --bind /disk/conf /conf
  check_files
  while [ $i -lt $STEPS ]; do step $i; i=$((i + 1)); done
  check_stray
  say "checked"
  [ "$(parameter last)" = 1 ] && { umount /conf /etc /disk; finish 0; }
  say "loop"
  while :; do step $((i % STEPS)); i=$((i + 1)); done
}

cost_main() {
  local bench
  bench=$(parameter bench)
  # shellcheck disable=SC2046
  [ -z "$bench" ] || "$bench" $(parameter args | tr ',' ' ') 2>&1 | sed 's/^/guest: /'
  add_eth0
  report_start_up "$(parameter calls)"
  finish 0
}

case "$(parameter mode)" in
  suite) suite_main ;;
  cut) cut_main ;;
  cost) cost_main ;;
  states)
    # shellcheck source=/dev/null # made with the image
    . /usr/libexec/crash-states/states.sh
    states_main
    ;;
  model)
    # shellcheck source=/dev/null # made with the image
    . /usr/libexec/crash-states/model.sh
    model_main
    ;;
  flash)
    # shellcheck source=/dev/null # made with the image
    . /usr/libexec/crash-states/flash.sh
    flash_main
    ;;
  *) say "unknown mode"; finish 1 ;;
esac
