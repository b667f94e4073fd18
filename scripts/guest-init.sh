#!/bin/busybox sh
# The init of the ARM guest (PID 1 of its initramfs, busybox sh). The kernel's
# command line says what to do:
#   guest.mode=suite  guest.build=DIR guest.soak=N
#                                       start-up as a device's init runs it,
#                                       then the armhf suite of the build DIR,
#                                       its soak with N calls of each function
#   guest.mode=cut    guest.writer=library|careless  guest.mount=OPTIONS
#                     guest.last=0|1    one round of the power-cut campaign;
#                                       the last one only checks
#   guest.mode=cost   guest.calls=N guest.bench=PROGRAM guest.args=A,B
#                                       the benchmark PROGRAM with arguments
#                                       A B, then N runs of the start-up step
#                                       against busybox's hostname -F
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

# Milliseconds since boot.
now_ms() {
  awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime
}

# time_calls N COMMAND...: the average time of one run in microseconds.
time_calls() {
  local calls=$1 i=0 start
  shift
  start=$(now_ms)
  while [ $i -lt "$calls" ]; do
    "$@" >/dev/null 2>&1
    i=$((i + 1))
  done
  echo $((($(now_ms) - start) * 1000 / calls))
}

cost_main() {
  local calls tool busybox bench
  calls=$(parameter calls)
  bench=$(parameter bench)
  if [ -n "$bench" ]; then
    # shellcheck disable=SC2046
    "$bench" $(parameter args | tr ',' ' ') 2>&1 | sed 's/^/guest: /'
  fi
  add_eth0
  write_build_configuration
  echo node-7 >/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tnode-7\n' >/etc/hosts
  record_state 0
  tool=$(time_calls "$calls" hostname-tool boot)
  busybox=$(time_calls "$calls" hostname -F /etc/hostname)
  say "start-up, $calls runs each: hostname-tool boot $tool us, busybox hostname -F $busybox us"
  finish 0
}

case "$(parameter mode)" in
  suite) suite_main ;;
  cut) cut_main ;;
  cost) cost_main ;;
  *) say "unknown mode"; finish 1 ;;
esac
