#!/bin/busybox sh
# The init of the ARM guest (PID 1 of its initramfs, busybox sh). The kernel's
# command line says what to do:
#   guest.mode=suite  guest.build=DIR guest.soak=N guest.start_up_runs=R
#                                       start-up as a device's init runs it,
#                                       with nothing to change on a disk
#                                       (/dev/vda) that must see no write, and
#                                       its cost in R runs against its floor;
#                                       then the armhf suite of the build DIR,
#                                       its soak with N calls of each function
#   guest.mode=cut    guest.writer=library|careless  guest.mount=OPTIONS
#                     guest.last=0|1    one round of the power-cut campaign;
#                                       the last one only checks
#   guest.mode=cost   guest.calls=N guest.bench=PROGRAM guest.args=A,B
#                                       the benchmark PROGRAM with arguments
#                                       A B, then N runs of the start-up step
#                                       against its floor and busybox's
#                                       hostname -F
# Every line meant for the host starts with "guest: ". The guest ends with a
# power-off, which ends qemu; with -no-reboot a panic does too.

/usr/bin/busybox --install -s
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# A build under /tmp (a fresh clone there) came with the initramfs: a tmpfs
# over it would hide the suite, and the initramfs's own root is writable.
mkdir -p /tmp
[ -n "$(ls -A /tmp)" ] || mount -t tmpfs tmp /tmp

while read -r module; do
  insmod "/usr/lib/modules/$module.ko"
done </usr/lib/modules/load-order

parameter() {
  sed -n "s/.*\\bguest\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline
}

say() {
  echo "guest: $*"
}

finish() {
  say "exit $1"
  sync
  poweroff -f
}

# The example device: eth0's address and the build-configured prefix give the
# default host name.
MAC=00:1a:2b:3c:4d:5e
PREFIX=host-
DEFAULT_NAME=host-001A2B3C4D5E

add_eth0() {
  ip link add eth0 address "$MAC" type veth peer name p0
}

write_build_configuration() {
  printf 'CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX="%s"\n' "$PREFIX" >/etc/featuredefine.conf
}

# --- Start-up: `hostname-tool boot` as a device's init runs it ---------------
# One row per recorded state: the recorded flag ("-" for no configuration at
# all), /etc/hostname, the name the kernel starts with, the name that must be
# in force afterwards.
BOOT_ROWS='
1 node-7 (none) host-001A2B3C4D5E
0 node-7 (none) node-7
- node-7 (none) host-001A2B3C4D5E
'

record_state() {
  rm -f /conf/hostname.conf /etc/defconfig/hostname.conf
  [ "$1" = - ] && return
  mkdir -p /etc/defconfig
  printf '[hostname]\nuse_default = %s\n' "$1" >/conf/hostname.conf
  cp /conf/hostname.conf /etc/defconfig/hostname.conf
}

check_boot_row() {
  local flag=$1 file_name=$2 start=$3 expected=$4 status name
  record_state "$flag"
  echo "$file_name" >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$file_name" >/etc/hosts
  hostname "$start"
  hostname-tool boot >/tmp/boot.out 2>&1
  status=$?
  name=$(hostname)
  if [ "$name" = "$expected" ] && [ $status -eq 0 ]; then
    say "boot, flag $flag: $name"
    return 0
  fi
  say "boot, flag $flag: FAILED: the kernel's name is '$name' (expected '$expected'), exit $status"
  sed 's/^/guest:   /' /tmp/boot.out
  return 1
}

check_start_up() {
  local failed=0 row
  write_build_configuration
  echo "$BOOT_ROWS" | while read -r row; do
    [ -z "$row" ] && continue
    # shellcheck disable=SC2086
    check_boot_row $row || echo >>/tmp/boot.failed
  done
  [ -f /tmp/boot.failed ] && failed=1
  hostname '(none)'
  return $failed
}

# --- Start-up with nothing to change writes nothing --------------------------
# On the guest's virtio disk (ext4), holding /etc and /conf: the recorded
# choice and the system files already say what boot applies, so boot sets the
# kernel's name only. The disk's write counters (/sys/block/vda/stat, fields
# 5-8: writes, merged writes, sectors written, milliseconds writing), read
# after a sync before and after boot, must not move. Every file is read once
# first, as a device's files have been: the first read after a write updates
# its access time. A boot that applies a name must move them.

disk_writes() {
  sync
  awk '{ print $5, $6, $7, $8 }' /sys/block/vda/stat
}

# The state in which boot has nothing to change: flag, the name in
# /etc/hostname, and /etc/hosts as the library writes it.
nothing_to_change() {
  record_state "$1"
  echo "$2" >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.0.1\t%s\n' "$2" >/etc/hosts
}

check_boot_writes_nothing() {
  local failed=0 row flag name before after
  [ -b /dev/vda ] || { say "boot writes nothing: FAILED: no disk /dev/vda"; return 1; }
  mount -t ext4 /dev/vda /disk || return 1
  mkdir -p /disk/etc /disk/conf
  cp -a /etc/. /disk/etc/
  mount --bind /disk/etc /etc
  mount --bind /disk/conf /conf
  for row in "0 node-7" "1 $DEFAULT_NAME"; do
    set -- $row
    flag=$1 name=$2
    nothing_to_change "$flag" "$name"
    find /etc /conf -type f -exec cat {} + >/dev/null
    hostname '(none)'
    before=$(disk_writes)
    hostname-tool boot >/tmp/boot.out 2>&1
    after=$(disk_writes)
    if [ "$before" = "$after" ] && [ "$(hostname)" = "$name" ]; then
      say "boot, nothing to change, flag $flag: $name, the disk's writes $before before and after"
    else
      say "boot, nothing to change, flag $flag: FAILED: the kernel's name '$(hostname)'" \
        "(expected '$name'), the disk's writes $before before, $after after"
      sed 's/^/guest:   /' /tmp/boot.out
      failed=1
    fi
  done
  # And the counters see a boot that does write: the default name to apply.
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
  hostname '(none)'
  return $failed
}

# --- What the start-up step costs against its floor ----------------------------
# Each command timed over many rounds by the timer (the median run, and the
# fastest; each round runs every command once), against the floor: a program
# that reads /etc/hostname and sets the kernel's name, static, then linked
# against libc, then against each of the tool's libraries in turn. Each row
# of the floor adds one library's loading to the one above it; the last row
# loads what the tool loads, and boot's time beyond it is the tool's and the
# library's own work.

START_UP=/usr/libexec/start-up
# The floor's libraries, in the order its builds add them (scripts/guest.sh).
START_UP_LIBRARIES='unix dbgout featuredefine iniparser hostname'

# The state before a timed boot: the recorded flag, /etc/hostname and
# /etc/hosts holding node-7 as the library writes it, the kernel's name as
# at power-on. With flag 0 boot has nothing to change; with flag 1 it
# applies the default name and rewrites both files.
write_reset() {
  cat >"/tmp/reset-$1" <<END
printf '[hostname]\\nuse_default = $1\\n' >/conf/hostname.conf
echo node-7 >/etc/hostname
printf '127.0.0.1\\tlocalhost\\n127.0.0.1\\tnode-7\\n' >/etc/hosts
hostname '(none)'
END
}

# One line per command for the timer, "RESET|COMMAND", and its label in
# /tmp/start-up.labels.
start_up_table() {
  local library
  {
    echo "|$START_UP/floor-static"
    echo "|$START_UP/floor-libc"
    for library in $START_UP_LIBRARIES; do echo "|$START_UP/floor-$library"; done
    echo "hostname '(none)'|$START_UP/floor-library"
    echo ". /tmp/reset-0|hostname-tool boot"
    echo "hostname '(none)'|hostname -F /etc/hostname"
    echo ". /tmp/reset-1|hostname-tool boot"
  } >/tmp/start-up.table
  {
    echo "floor, static: exec, read, sethostname"
    echo "+ the loader and libc"
    for library in $START_UP_LIBRARIES; do
      case $library in
        iniparser) echo "+ libiniparser.so, with Debian's .so.1" ;;
        *) echo "+ lib$library.so" ;;
      esac
    done
    echo "+ the library's calls: GetHostNameConf, SetHostName"
    echo "hostname-tool boot, nothing to change"
    echo "busybox hostname -F /etc/hostname"
    echo "hostname-tool boot, a name to apply"
  } >/tmp/start-up.labels
}

start_up_rows() {
  write_reset 0
  write_reset 1
  . /tmp/reset-0
  start_up_table
  "$START_UP/timer" "$1" /tmp/start-up.table >/tmp/start-up.times || {
    say "start-up: FAILED: a timed command failed"
    return 1
  }
  paste -d '|' /tmp/start-up.labels /tmp/start-up.times
}

# The table: each row's median and fastest run, what it adds to the row
# above (the floor's rows), and the ratios of boot to the floor and to busybox.
print_start_up() {
  awk -F'|' -v runs="$1" '
    { split($2, t, " "); label[NR] = $1; median[NR] = t[1]; fastest[NR] = t[2] }
    END {
      printf "start-up, %d runs each, us: median fastest added\n", runs
      for (i = 1; i <= NR; i++) {
        added = (i > 1 && i <= 9) ? sprintf("%+8d", median[i] - median[i - 1]) : ""
        printf "  %-52s %8s %8s %s\n", label[i], median[i], fastest[i], added
      }
      floor = median[7]; calls = median[8]; boot = median[9]; busybox = median[10]
      if (floor > 0 && busybox > 0)
        printf "boot with nothing to change: %.2f x the floor (goal 1.50), %.2f x busybox;" \
          " of its %d us over the floor, the library calls %d, the tool %d\n",
          boot / floor, boot / busybox, boot - floor, calls - floor, boot - calls
    }' | sed 's/^/guest: /'
}

# What the loader and the tool open at the start of boot, and which of the
# opens fail.
print_opens() {
  nothing_to_change 0 node-7
  hostname '(none)'
  strace -f -e trace=open,openat -o /tmp/opens hostname-tool boot >/dev/null 2>&1
  say "hostname-tool boot: $(grep -c 'open' /tmp/opens) opens, $(grep -c ' = -1 ' /tmp/opens) failed"
  grep ' = -1 ' /tmp/opens | sed -n 's/.*open[a-z]*([^"]*"\([^"]*\)".* = -1 \([A-Z]*\).*/guest:   failed: \1 (\2)/p'
  hostname '(none)'
  LD_DEBUG=statistics hostname-tool boot 2>&1 >/dev/null |
    sed -n 's/^ *[0-9]*:[[:space:]]*\(number of relocations.*\)/guest: the loader, \1/p'
}

# The emulator translates the guest's code once for each place it runs at;
# with the libraries mapped at new random addresses on each run, most of a
# dynamically linked program's time would be that translation, which no
# device pays. The timing runs with the addresses fixed.
report_start_up() {
  local runs=$1 randomized
  write_build_configuration
  randomized=$(cat /proc/sys/kernel/randomize_va_space)
  echo 0 >/proc/sys/kernel/randomize_va_space
  start_up_rows "$runs" >/tmp/start-up && print_start_up "$runs" </tmp/start-up
  echo "$randomized" >/proc/sys/kernel/randomize_va_space
  print_opens
  hostname '(none)'
}

# --- The armhf suite ----------------------------------------------------------
# Every test program in as many shards as the guest has processors (GoogleTest's
# own sharding), one lane of programs per shard; each program enters the
# sandbox once and gives every test a fresh world, as it does natively.

run_lane() {
  local shard=$1 shards=$2 program name
  for program in "$BUILD"/tests/*_test; do
    name=$(basename "$program")
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$program" >"/tmp/out/$name.$shard" 2>&1
    echo "$? $name.$shard"
  done >"/tmp/lane.$shard"
}

# The closing lines of each program: "[  PASSED  ] N tests." and
# "[  FAILED  ] N tests, listed below:".
count_results() {
  cat /tmp/out/* | awk -v kind="$1" '
    kind == "pass" && /^\[  PASSED  \] [0-9]+ tests?\.$/           { n += $4 }
    kind == "fail" && /^\[  FAILED  \] [0-9]+ tests?, listed below:$/ { n += $4 }
    END { print n + 0 }'
}

# Every 20 seconds while the lanes run: how many of their programs are done.
report_progress() {
  local total=$1
  while sleep 20; do
    say "suite: $(cat /tmp/lane.* 2>/dev/null | wc -l) of $total programs done"
  done
}

run_suite() {
  local lanes lane passed failed status output pids="" reporter
  BUILD=$1
  mkdir -p /tmp/out
  lanes=$(nproc)
  say "the armhf suite in $lanes shards on $(uname -m), kernel $(uname -r)"
  report_progress $(($(ls "$BUILD"/tests/*_test | wc -l) * lanes)) &
  reporter=$!
  lane=0
  while [ $lane -lt "$lanes" ]; do
    run_lane $lane "$lanes" &
    pids="$pids $!"
    lane=$((lane + 1))
  done
  # shellcheck disable=SC2086
  wait $pids
  kill $reporter
  say "slowest: $(cat /tmp/out/* | sed -n 's/^\[       OK \] \(.*\) (\([0-9]*\) ms)$/\2 ms \1/p' |
    sort -rn | head -5 | tr '\n' ';')"
  passed=$(count_results pass)
  failed=$(count_results fail)
  # A program that ended without its closing line (a crash) counts as a
  # failed test, with all its output shown.
  cat /tmp/lane.* | while read -r status output; do
    [ "$status" -eq 0 ] && continue
    say "FAILED in $output:"
    grep -v '^\[       OK \]\|^\[ RUN      \]' "/tmp/out/$output" | sed 's/^/guest:   /'
    grep -q '^\[  FAILED  \] [0-9]* tests*, listed below:' "/tmp/out/$output" || echo >>/tmp/crashed
  done
  [ -f /tmp/crashed ] && failed=$((failed + $(wc -l </tmp/crashed)))
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

suite_main() {
  local status=0
  # Each call here goes through the emulated kernel: the soak makes fewer.
  export HOSTNAME_SOAK_CALLS
  HOSTNAME_SOAK_CALLS=$(parameter soak)
  add_eth0
  check_start_up || status=1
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
STEPS=4

WATCHED='/etc/hostname /etc/hosts /conf/hostname.conf'

# Every whole content each watched file can hold: those of the initial state
# and after each step, from two rounds of the steps on the guest's own /etc
# and /conf before the disk's are mounted over them.
reference_contents() {
  local i=0 file
  cp -a /disk/initial/etc/. /etc
  cp -a /disk/initial/conf/. /conf
  for file in $WATCHED; do checksum "$file"; done >/tmp/reference
  while [ $i -lt $((2 * STEPS)) ]; do
    step $((i % STEPS))
    for file in $WATCHED; do checksum "$file"; done >>/tmp/reference
    i=$((i + 1))
  done
  sort -u -o /tmp/reference /tmp/reference
}

# The file's checksum as md5sum prints it; for the two system files, of the
# text before any NUL bytes and empty lines that end the file. While the
# library replaces a longer text by a shorter one in place, the file holds
# the new text followed by empty lines, or after a power cut by NUL bytes up
# to the old length, and every reader of a device takes that as the new
# text. NUL bytes anywhere else count.
checksum() {
  case "$1" in
    /etc/*)
      if [ -f "$1" ]; then
        tr -d '\000' <"$1" >/tmp/text
        if head -c "$(wc -c </tmp/text)" "$1" | cmp -s - /tmp/text; then
          printf '%s\n' "$(cat /tmp/text)" | md5sum | sed "s|-\$|$1|"
          return
        fi
      fi ;;
  esac
  md5sum "$1" 2>/dev/null
}

# Prints "torn PATH" for each watched file whose content is not one of the
# whole ones, and for a configuration that the library cannot read.
check_files() {
  local file
  for file in $WATCHED; do
    if ! checksum "$file" | grep -qxFf /tmp/reference; then
      say "torn $file: $(od -An -c "$file" 2>&1 | head -16 | tr -s ' \n' ' ')(end)"
    fi
  done
  if ! hostname-tool show >/dev/null 2>&1; then
    say "torn /conf/hostname.conf: it does not parse"
  fi
}

# Prints "stray PATH" for each file that is in neither the initial state nor
# the list of the watched files.
check_stray() {
  local folder name
  for folder in etc conf; do
    ls -A "/$folder" | while read -r name; do
      [ -e "/disk/initial/$folder/$name" ] || say "stray /$folder/$name"
    done
  done
}

cut_main() {
  WRITER=$(parameter writer)
  mount -t ext4 -o "$(parameter mount)" /dev/vda /disk || finish 1
  add_eth0
  reference_contents
  mount --bind /disk/etc /etc
  mount --bind /disk/conf /conf
  check_files
  # The next call of each function; then nothing a cut left may remain.
  i=0
  while [ $i -lt $STEPS ]; do
    step $i
    i=$((i + 1))
  done
  check_stray
  say "checked"
  [ "$(parameter last)" = 1 ] && { umount /conf /etc /disk; finish 0; }
  say "loop"
  while :; do
    step $((i % STEPS))
    i=$((i + 1))
  done
}

# --- What the start-up step costs ---------------------------------------------

cost_main() {
  local calls bench
  calls=$(parameter calls)
  bench=$(parameter bench)
  if [ -n "$bench" ]; then
    # shellcheck disable=SC2046
    "$bench" $(parameter args | tr ',' ' ') 2>&1 | sed 's/^/guest: /'
  fi
  add_eth0
  report_start_up "$calls"
  finish 0
}

case "$(parameter mode)" in
  suite) suite_main ;;
  cut) cut_main ;;
  cost) cost_main ;;
  *) say "unknown mode"; finish 1 ;;
esac
