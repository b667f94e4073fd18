# Sourced by the ARM guest's init for guest.mode=flash: what a power cut
# leaves of the device's files on raw NAND flash under UBI and UBIFS.
#
#   guest.rows=WRITER:CALL,...
#
# A simulated NAND chip (nandsim: 64 MiB, 2 KiB pages, 128 KiB erase
# blocks) holds one UBI volume with UBIFS, mounted as a device mounts it,
# holding /etc and /conf as the crash states start them. For each row, the
# flash as it is before CALL (WRITER's earlier calls made) is saved; then for
# N = 1, 2, ... the flash is restored, UBI is told to cut the power with
# min = max = N (its emulation counts the erase-counter and volume header
# writes, the writes that erase, map and move erase blocks), CALL is made,
# and UBI is detached, attached and the volume mounted again, UBIFS
# recovering as at power-on. Each file must then hold its old or its new
# text whole (the new once the call returned), and the same call again must
# succeed and leave nothing stray. The first N that cuts nothing ends the
# row: the call's cut points are the Ns before it that cut inside the call.
#
# The careless writer's call (truncate, sync, write, nothing forced) ends
# with a sync, the write-back that its unforced data waits for. Its first
# torn cut ends its row, as for the library without its growth fsync.
#
#   guest.costs=WRITER:CALL,...
#
# What each call costs the flash: the chip dumped before and after the call
# alone (the volume mounted, nothing cut), compared by flash-diff. Besides
# the library's calls, the two writers other host-name tools are: rename
# (temporary file, fsync, rename, fsync of the folder) and plain (truncate,
# write, fsync), each writing the longer name into both system files from
# the flash before the library's SetHostName of it.
#
# One line for the host per row:
#   guest: row flash WRITER CALL: cuts C, torn T, stray S, unmountable U, in S s
# one for each cut that failed a check, and one for each cost:
#   guest: cost flash WRITER CALL: pages P, bytes B, erase blocks E

. /usr/libexec/crash-states/states.sh

FLASH=/tmp/flash
FLASH_MTD=/dev/mtd0
FLASH_VOLUME=ubi0:flash
FLASH_MOUNTED=/flash
UBI_DEBUG=/sys/kernel/debug/ubi/ubi0
# A real chip's read-ID bytes: maker 0x20, a 64 MiB chip (0xa2), and the
# fourth byte 0x15 giving 2 KiB pages, 64-byte spare areas and 128 KiB
# erase blocks.
NANDSIM_ID_BYTES=0x20,0xa2,0x00,0x15
# UBI's header writes the emulation counts: erase counters (1) and volume
# headers (2).
POWER_CUT_WRITES=3
# UBI's emulation lets the first header write after it is set pass (it
# starts its count there): an update of a volume of its own, before the
# call, starts the count, so that the call's first write can be cut too.
# An N that cuts inside that update is no cut of the call's and is passed
# over.
PRIMER_VOLUME=/dev/ubi0_0
# No call makes more cut points than this; a row that reaches it fails.
MOST_CUTS=200

load_flash() {
  local module
  mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
  while read -r module; do
    case $module in
      nandsim) insmod /usr/lib/modules/$module.ko id_bytes=$NANDSIM_ID_BYTES ;;
      *) insmod /usr/lib/modules/$module.ko ;;
    esac || return 1
  done </usr/lib/modules/load-order-flash
}

# Attaches UBI to the chip and mounts the volume. UBI's background thread
# finishes the erasures the attach found due, then stands still: what a
# call makes UBI write is then done inside the call, in the same order on
# every run.
attach_flash() {
  ubiattach -m 0 >$WORK/attach.out 2>&1 || return 1
  sleep 1
  echo 1 >$UBI_DEBUG/tst_disable_bgt
  mount -t ubifs $FLASH_VOLUME $FLASH_MOUNTED
}

detach_flash() {
  umount $FLASH_MOUNTED 2>/dev/null
  ubidetach -m 0 >/dev/null 2>&1
}

# The chip's whole content, saved to and restored from a file.
save_flash() { dd if=$FLASH_MTD of="$1" bs=128k 2>/dev/null; }
restore_flash() {
  flash_erase -q $FLASH_MTD 0 0 && nandwrite -q -k -p $FLASH_MTD "$1"
}

# A formatted chip with one volume holding the initial tree, saved in
# $FLASH/initial.img.
make_flash() {
  ubiformat -y -q $FLASH_MTD || return 1
  ubiattach -m 0 >/dev/null || return 1
  ubimkvol /dev/ubi0 -N primer -S 1 >/dev/null || return 1
  ubimkvol /dev/ubi0 -N flash -m >/dev/null || return 1
  mount -t ubifs $FLASH_VOLUME $FLASH_MOUNTED || return 1
  write_initial_tree $FLASH_MOUNTED
  detach_flash
  save_flash $FLASH/initial.img
}

# The flash before WRITER's call CALL, in $FLASH/before.img: the initial
# flash with the calls before CALL made.
flash_before_call() {
  local writer=$1 call=$2 earlier
  restore_flash $FLASH/initial.img && attach_flash || return 1
  bind_tree $FLASH_MOUNTED
  for earlier in $(writer_calls "$writer"); do
    [ "$earlier" = "$call" ] && break
    make_call "$earlier" "$(writer_library "$writer")" || { unbind_tree; return 1; }
  done
  unbind_tree
  detach_flash
  save_flash $FLASH/before.img
}

# The call as a row makes it: the careless writer's with the write-back of
# its unforced data.
flash_call() {
  make_call "$1" "$2"
  local result=$?
  [ "$1" != careless ] || sync
  return $result
}

# The writers that the library's cost is set beside, each writing the
# longer name into both system files.
system_texts() {
  echo "$LONG_NAME" >"$1/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$LONG_NAME" >"$1/hosts"
}
rename_write() {
  local file
  mkdir -p $WORK/texts-new
  system_texts $WORK/texts-new
  for file in hostname hosts; do
    cp $WORK/texts-new/$file /etc/.$file.new && sync /etc/.$file.new && mv /etc/.$file.new /etc/$file && sync /etc || return 1
  done
}
plain_write() {
  local file
  mkdir -p $WORK/texts-new
  system_texts $WORK/texts-new
  for file in hostname hosts; do
    cat $WORK/texts-new/$file >/etc/$file && sync /etc/$file || return 1
  done
}

# What WRITER's CALL (or the rename or plain writer's write) changes on the
# chip, measured on its own.
measure_cost() {
  local writer=$1 call=$2 before_call=$2 result
  case $writer in rename|plain) before_call=set-grow ;; esac
  if ! flash_before_call library "$before_call"; then
    say "cost flash $writer $call: FAILED: the flash before the call could not be made"
    detach_flash
    return 1
  fi
  restore_flash $FLASH/before.img && attach_flash || { say "cost flash $writer $call: FAILED: no flash"; return 1; }
  bind_tree $FLASH_MOUNTED
  save_flash $FLASH/cost-before.img
  case $writer in
    rename) rename_write ;;
    plain) plain_write ;;
    *) make_call "$call" "" ;;
  esac >$WORK/call.out 2>&1
  result=$?
  save_flash $FLASH/cost-after.img
  unbind_tree
  detach_flash
  if [ $result -ne 0 ]; then
    say "cost flash $writer $call: FAILED: the call failed: $(tr '\n' ' ' <$WORK/call.out)"
    return 1
  fi
  say "cost flash $writer $call: $(flash-diff $FLASH/cost-before.img $FLASH/cost-after.img \
    "$(cat /sys/class/mtd/mtd0/writesize)" "$(cat /sys/class/mtd/mtd0/erasesize)" 2>&1)"
  rm -f $FLASH/cost-before.img $FLASH/cost-after.img
}

# The cut at N: 0 when it came inside the call and what it left was
# sound, 1 torn, 2 stray, 3 no file system after it, 7 when it came before
# the call, 8 when no cut could be set, 9 when the call ended with no cut. INDEX is the call's place in WRITER's calls (texts).
cut_at() {
  local writer=$1 call=$2 index=$3 n=$4 returned=0 texts=$TEXTS/$1 file tails result status=0
  local where="cut $writer $call $n" next
  restore_flash $FLASH/before.img && attach_flash || { say "$where: the flash could not be set up"; return 3; }
  bind_tree $FLASH_MOUNTED
  dmesg -c >/dev/null
  echo $n >$UBI_DEBUG/tst_emulate_power_cut_max
  echo $n >$UBI_DEBUG/tst_emulate_power_cut_min
  echo $POWER_CUT_WRITES >$UBI_DEBUG/tst_emulate_power_cut
  if ! ubiupdatevol $PRIMER_VOLUME $FLASH/primer >$WORK/primer.out 2>&1; then
    unbind_tree
    detach_flash
    dmesg | grep -q 'emulating a power cut' && return 7
    say "$where: the count could not be started: $(tr '\n' ' ' <$WORK/primer.out)"
    return 8
  fi
  flash_call "$call" "$(writer_library "$writer")" && returned=1
  unbind_tree
  if ! dmesg | grep -q 'emulating a power cut'; then
    echo 0 >$UBI_DEBUG/tst_emulate_power_cut
    detach_flash
    return 9
  fi
  detach_flash
  if ! attach_flash 2>$WORK/mount.out; then
    say "$where: no file system: $(cat $WORK/attach.out $WORK/mount.out | tr '\n' ' ') $(dmesg | tail -2 | tr '\n' ' ')"
    detach_flash
    return 3
  fi
  for file in $CHECKED; do
    case $file in /etc/*) tails='--empty-lines --nul-bytes' ;; *) tails= ;; esac
    if [ $returned = 1 ]; then set -- "$texts/$index$file"; else set -- "$texts/$((index - 1))$file" "$texts/$index$file"; fi
    # shellcheck disable=SC2086
    result=$(file-check $tails "$FLASH_MOUNTED$file" "$@" 2>&1)
    case $? in
      0) ;;
      1) say "$where: torn $file: ${result#*: torn: }"; status=1 ;;
      *) say "$where: $file not checked: $result"; status=1 ;;
    esac
  done
  next=$call
  [ "$next" != careless ] || next=set-grow
  if [ $status -eq 0 ]; then
    bind_tree $FLASH_MOUNTED
    if ! make_call "$next" ""; then
      say "$where: the next call failed: $(tr '\n' ' ' <$WORK/call.out)"
      status=1
    fi
    unbind_tree
    for file in $(listing $FLASH_MOUNTED); do
      [ -e "$TEXTS/tree/$file" ] || { say "$where: stray /$file"; status=2; }
    done
  fi
  detach_flash
  return $status
}

# CALL's place among WRITER's calls, from 1.
call_index() {
  local i=1 c
  for c in $(writer_calls "$1"); do
    [ "$c" = "$2" ] && break
    i=$((i + 1))
  done
  echo $i
}

# One row: every cut point of WRITER's CALL, or up to the first torn one
# for a writer that the row must catch.
check_flash_row() {
  local writer=$1 call=$2 began index n=1 cuts=0 torn=0 stray=0 unmountable=0 result
  began=$(cut -d. -f1 /proc/uptime)
  index=$(call_index "$writer" "$call")
  [ -d "$TEXTS/$writer" ] || write_texts "$writer"
  if ! flash_before_call "$writer" "$call"; then
    say "row flash $writer $call: FAILED: the flash before the call could not be made: $(tr '\n' ' ' <$WORK/call.out)"
    detach_flash
    return 1
  fi
  while [ $n -le $MOST_CUTS ]; do
    cut_at "$writer" "$call" "$index" $n
    result=$?
    case $result in
      9) break ;;
      7) n=$((n + 1)); continue ;;
      8) say "row flash $writer $call: FAILED: no cut could be set"; return 1 ;;
      1) torn=$((torn + 1)) ;;
      2) stray=$((stray + 1)) ;;
      3) unmountable=$((unmountable + 1)) ;;
    esac
    cuts=$((cuts + 1))
    n=$((n + 1))
    [ $torn -eq 0 ] || [ "$writer" = library ] || break
  done
  if [ $n -gt $MOST_CUTS ]; then
    say "row flash $writer $call: FAILED: more than $MOST_CUTS cut points"
  else
    say "row flash $writer $call: cuts $cuts, torn $torn, stray $stray, unmountable $unmountable, in $(($(cut -d. -f1 /proc/uptime) - began)) s"
  fi
}

flash_main() {
  local row
  mkdir -p $WORK $FLASH $FLASH_MOUNTED
  mount -t tmpfs states $WORK
  mount -t tmpfs flash $FLASH
  mkdir -p "$MOUNTED" "$TEXTS/tree"
  add_eth0
  echo 0 >/proc/sys/kernel/randomize_va_space
  write_initial_tree "$TEXTS/tree"
  head -c 2048 /dev/zero >$FLASH/primer
  load_flash || { say "flash: FAILED: the flash modules did not load: $(dmesg | tail -3 | tr '\n' ' ')"; finish 1; }
  make_flash || { say "flash: FAILED: the flash could not be formatted: $(dmesg | tail -3 | tr '\n' ' ')"; finish 1; }
  say "flash: $(cat /sys/class/mtd/mtd0/size) bytes, pages of $(cat /sys/class/mtd/mtd0/writesize), erase blocks of $(cat /sys/class/mtd/mtd0/erasesize)"
  for row in $(parameter rows | tr ',' ' '); do
    check_flash_row "${row%%:*}" "${row#*:}"
  done
  for row in $(parameter costs | tr ',' ' '); do
    measure_cost "${row%%:*}" "${row#*:}"
  done
  finish 0
}
