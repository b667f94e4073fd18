# shellcheck shell=dash
# Sourced by the ARM guest's init for guest.mode=flash: every chip state a
# power cut may leave while the device's files are written on raw NAND
# flash, under UBI and UBIFS.
#
#   guest.rows=FS:WRITER,...
#
# FS is a row of the file systems' table (file-systems.tsv) of type ubifs:
# a simulated NAND chip (nandsim with a real chip's read-ID bytes) holds
# one UBI volume with UBIFS, mounted with the row's options, holding /etc
# and /conf as the crash states start them. Kprobe events on UBI's writes
# and erasures (ubi_io_write, ubi_io_sync_erase) trace every page program
# and erasure that reaches the chip from the attach, through WRITER's
# calls (marked "call" before each and "returned" after it) and the
# unmount. Each step
# of the trace (a page's part of a write, or an erasure) is then cut: the
# chip as before the calls with the steps before it made, and the step
# itself not made or made half (flash-replay), UBI attached and UBIFS
# mounted again (its recovery runs, as at power-on), each file judged
# against the texts before and after the state's call, and the same call
# made again. state-judge gives the verdict, as for the block devices.
# UBI's header writes (erase counters and volume headers), the writes that
# its own power-cut emulation counts, are traced too: their count inside
# the calls is the row's "ubi cuts", each of them among the states cut.
#
#   guest.recovery=FS:WRITER,... guest.cycles=N
#
# N cycles of each of WRITER's calls with UBIFS's own power-cut emulation
# (tst_recovery, chk_fs; see check_recovery), from the chip before the call.
#
#   guest.costs=FS:WRITER,...
#
# What each call of WRITER costs the flash, from the same trace: pages
# programmed, bytes, erasures, erase blocks touched. Besides the library's
# writers, the two writers other host-name tools are: rename (temporary
# file, fsync, rename, fsync of the folder) and plain (truncate, write,
# fsync), each writing the longer name into both system files.
#
# One line for the host per row:
#   guest: row FS WRITER: calls C, steps S, erasures E, ubi cuts H, states N, torn T, ..., in S s
# one for each state that was not sound, and one for each call's cost:
#   guest: cost FS WRITER CALL: pages P, bytes B, erasures E, erase blocks K
# and one for each call's recovery cycles:
#   guest: recovery FS WRITER CALL: cycles N, delayed D, cuts C, points P, not sound B, in S s

# shellcheck source=scripts/guest/states.sh # copied there with the image
. /usr/libexec/crash-states/states.sh

FLASH=$WORK/flash
FLASH_MTD=/dev/mtd0
FLASH_VOLUME=ubi0:flash
UBI_DEBUG=/sys/kernel/debug/ubi/ubi0
TRACING=/sys/kernel/tracing
# A real chip's read-ID bytes: maker 0x20, a 64 MiB chip (0xa2), and the
# fourth byte 0x15 giving 2 KiB pages, 64-byte spare areas and 128 KiB
# erase blocks.
NANDSIM_ID_BYTES=0x20,0xa2,0x00,0x15
# The events: each write to the chip (ubi_io_write(ubi, buf, pnum, offset,
# len): on ARM the third and fourth arguments in r2 and r3, the fifth on
# the stack), each erasure (ubi_io_sync_erase(ubi, pnum, torture)), and
# the header writes UBI's emulation counts. The kernel reads $stack0.
# shellcheck disable=SC2016
FLASH_PROBES='p:flash/flash_program ubi:ubi_io_write pnum=%r2:s32 offset=%r3:s32 len=$stack0:s32
p:flash/flash_erase ubi:ubi_io_sync_erase pnum=%r1:s32
p:flash/flash_header_ec ubi:ubi_io_write_ec_hdr pnum=%r1:s32
p:flash/flash_header_vid ubi:ubi_io_write_vid_hdr pnum=%r1:s32'

load_flash() {
  local module
  mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
  mount -t tracefs tracefs $TRACING 2>/dev/null
  while read -r module; do
    case $module in
      nandsim) insmod "/usr/lib/modules/$module.ko" id_bytes=$NANDSIM_ID_BYTES ;;
      *) insmod "/usr/lib/modules/$module.ko" ;;
    esac || return 1
  done </usr/lib/modules/load-order-flash
  echo "$FLASH_PROBES" >$TRACING/kprobe_events || return 1
  echo 8192 >$TRACING/buffer_size_kb
  echo 1 >$TRACING/events/flash/enable
}

# The trace from now on, and what it held till now into $1.
trace_from_here() { echo >$TRACING/trace; }
trace_into() { cat $TRACING/trace >"$1"; }
mark() { echo "$1" >$TRACING/trace_marker; }

# UBI attached and the volume mounted with the row's options; fails when
# either fails. UBI's background thread is stopped first: the erasures it
# would make of blocks unmapped are left undone (a cut before them), so
# that a block the trace shows written is never erased before the chip
# after the calls is read (flash-replay takes each step's bytes from it).
attach_flash() {
  ubiattach -m 0 >$WORK/attach.out 2>&1 || return 1
  echo 1 >$UBI_DEBUG/tst_disable_bgt
  mount -t ubifs -o "$FS_OPTIONS" $FLASH_VOLUME "$MOUNTED" 2>>$WORK/attach.out
}
detach_flash() {
  umount "$MOUNTED" 2>/dev/null
  ubidetach -m 0 >/dev/null 2>&1
}

# The chip's whole content, saved to and restored from a file.
save_flash() { dd if=$FLASH_MTD of="$1" bs=128k 2>/dev/null; }
restore_flash() { flash_erase -q $FLASH_MTD 0 0 && nandwrite -q -k -p $FLASH_MTD "$1"; }

# The chip as the row FS (read with read_fs) starts: UBI formatted by its
# mkfs, one volume of the whole chip holding the initial tree; saved once in
# $FLASH/FS.img, which the caller names in FLASH_INITIAL. Prints what
# failed.
make_flash() {
  [ ! -f "$FLASH_INITIAL" ] || return 0
  [ "$(cat /sys/class/mtd/mtd0/size)" = $((FS_SIZE * 1024 * 1024)) ] || { echo "the chip is not of $FS_SIZE MiB"; return 1; }
  # shellcheck disable=SC2086
  $FS_MKFS $FLASH_MTD >/dev/null 2>&1 || { echo "$FS_MKFS failed"; return 1; }
  if ! ubiattach -m 0 >/dev/null || ! ubimkvol /dev/ubi0 -N flash -m >/dev/null; then
    echo "no volume"
    return 1
  fi
  mount -t ubifs -o "$FS_OPTIONS" $FLASH_VOLUME "$MOUNTED" || { echo "no mount"; return 1; }
  write_initial_tree "$MOUNTED"
  detach_flash
  save_flash "$FLASH_INITIAL"
}

# The writers the library's cost is set beside, each writing the longer
# name into both system files.
system_texts() {
  echo "$LONG_NAME" >"$1/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$LONG_NAME" >"$1/hosts"
}
rename_write() {
  local file
  system_texts $WORK/texts-new
  for file in hostname hosts; do
    cp $WORK/texts-new/$file /etc/.$file.new && sync /etc/.$file.new && mv /etc/.$file.new /etc/$file && sync /etc || return 1
  done
}
plain_write() {
  local file
  system_texts $WORK/texts-new
  for file in hostname hosts; do
    cat $WORK/texts-new/$file >/etc/$file && sync /etc/$file || return 1
  done
}
flash_calls() {
  case $1 in rename | plain) echo "$1" ;; *) writer_calls "$1" ;; esac
}
flash_call() {
  case $1 in
    rename) rename_write ;;
    plain) plain_write ;;
    *) make_call "$1" "$2" ;;
  esac
}

# Traces WRITER's calls from the initial flash: the trace in $FLASH/trace,
# the chip after the unmount in $FLASH/after.img. Prints what failed.
record_calls() {
  local writer=$1 call failed=
  restore_flash "$FLASH_INITIAL" || { echo "the flash could not be restored"; return 1; }
  # What the attach and the mount write are steps too.
  trace_from_here
  attach_flash || { echo "no file system: $(tr '\n' ' ' <$WORK/attach.out)"; return 1; }
  start_kernel_name "$MOUNTED"
  bind_tree "$MOUNTED"
  for call in $(flash_calls "$writer"); do
    mark call
    flash_call "$call" "$(writer_library "$writer")" >$WORK/call.out 2>&1 || failed="$failed $call: $(tr '\n' ' ' <$WORK/call.out)"
    mark returned
  done
  unbind_tree
  detach_flash
  mark end
  trace_into $FLASH/trace
  save_flash $FLASH/after.img
  [ -z "$failed" ] || { echo "a call failed:$failed"; return 1; }
}

# check_flash_state FS WRITER N FORM CALL RETURNED: the chip state of cut N
# (FORM whole or torn) made, attached, mounted and judged, CALL calls begun
# and RETURNED returned; the verdict state-judge's (its exit status). What
# UBI and UBIFS wrote on it is restored before the next state.
check_flash_state() {
  local fs=$1 writer=$2 n=$3 form=$4 call=$5 returned=$6 next verdict configuration='' status
  FACTS=''
  STRAY=''
  SHOWN=''
  [ "$call" -ge 1 ] || call=1
  if ! flash-replay apply $FLASH/trace "$FLASH_INITIAL" $FLASH/after.img $FLASH_MTD "$FLASH_PAGE" "$FLASH_BLOCK" \
    "$n" "$form" $FLASH/since >$WORK/replay.out 2>&1; then
    say "state $fs $writer $n $form: not made: $(tr '\n' ' ' <$WORK/replay.out)"
    return 7
  fi
  # shellcheck disable=SC2046
  next=$(set -- $(writer_calls "$writer"); shift $((call - 1)); echo "$1")
  [ "$next" != careless ] || next=set-grow
  ! is_configuration_call "$next" || configuration=--configuration-call
  dmesg -c >/dev/null
  trace_from_here
  if attach_flash; then
    FACTS="$FACTS --mounted"
    check_files "$TEXTS/$writer" "$call" && next_call "$next"
  fi
  detach_flash
  trace_into $FLASH/since
  dmesg >$WORK/kernel.out
  # No repair runs before the mount: UBI and UBIFS recover in it.
  # shellcheck disable=SC2086
  verdict=$(state-judge --table "$TABLE" --fs "$fs" --call "$call" --returned "$returned" $configuration \
    --fsck 0 --kernel-log $WORK/kernel.out $FACTS)
  status=$?
  [ $status -eq 0 ] || say "state $fs $writer $n $form (call $call, returned $returned): $verdict;" \
    "found$FACTS${SHOWN:+; holding$SHOWN}${STRAY:+; stray$STRAY}; the kernel: $(tail -3 $WORK/kernel.out | tr '\n' ' ')"
  return $status
}

# One row: WRITER's calls on FS traced, then every step cut, not made and
# made half. A careless or weakened writer ends at its first state not sound.
check_flash_row() {
  local fs=$1 writer=$2 began found calls returned n form
  local states=0 sound=0 torn=0 stray=0 unmountable=0 lost=0 failed=0 headers
  began=$(cut -d. -f1 /proc/uptime)
  read_fs "$fs" || { say "row $fs $writer: FAILED: no such file system"; return 1; }
  write_texts "$writer"
  FLASH_INITIAL=$FLASH/$fs.img
  if ! found=$(make_flash "$fs" 2>&1) || ! found=$(record_calls "$writer" 2>&1); then
    say "row $fs $writer: FAILED: not recorded: $(echo "$found" | tr '\n' ' ')"
    detach_flash
    return 1
  fi
  if ! flash-replay list $FLASH/trace "$FLASH_PAGE" >$FLASH/steps 2>$WORK/replay.out; then
    say "row $fs $writer: FAILED: not replayable: $(tr '\n' ' ' <$WORK/replay.out)"
    return 1
  fi
  headers=$(sed -n 's/^steps .*, headers //p' $FLASH/steps)
  # Each step's RETURNED is the calls returned before it; a whole step's
  # state lacks only the steps after it, so it holds the next step's (or
  # every call's, after the last). The first state has no step made.
  awk -v all="$(flash_calls "$writer" | wc -w)" '
    $2 == "program" || $2 == "erase" { line[NR] = $1 " " $6 " " $7; n = NR }
    END { g[2] = g[3] = 0; if (n) split(line[1], g, " "); print 0, "whole", g[2], g[3]
      for (i = 1; i <= n; i++) { split(line[i], f, " "); split(line[i + 1], g, " ")
      print f[1], "torn", f[2], f[3]; print f[1], "whole", f[2], (i < n ? g[3] : all) } }' $FLASH/steps >$FLASH/states
  : >$FLASH/since
  while read -r n form calls returned; do
    states=$((states + 1))
    check_flash_state "$fs" "$writer" "$n" "$form" "$calls" "$returned"
    case $? in
      0) sound=$((sound + 1)) ;;
      1) torn=$((torn + 1)) ;;
      2) stray=$((stray + 1)) ;;
      3) unmountable=$((unmountable + 1)) ;;
      6) lost=$((lost + 1)) ;;
      *) failed=$((failed + 1)) ;;
    esac
    case $writer in library*) ;; *) [ $((states - sound)) -eq 0 ] || break ;; esac
  done <$FLASH/states
  say "row $fs $writer: calls $(flash_calls "$writer" | wc -w), steps $(($(wc -l <$FLASH/steps) - 1))," \
    "erasures $(grep -c '^[0-9]* erase ' $FLASH/steps), ubi cuts $headers," \
    "states $states, torn $torn, stray $stray, unmountable $unmountable, lost $lost, failed $failed," \
    "in $(($(cut -d. -f1 /proc/uptime) - began)) s"
}

# What each of WRITER's calls on FS costs the flash, from its trace: the
# pages programmed (a page's part of a write counted as the page), the
# bytes written, the erasures, the erase blocks written or erased.
measure_costs() {
  local fs=$1 writer=$2 found
  read_fs "$fs" || { say "cost $fs $writer: FAILED: no such file system"; return 1; }
  FLASH_INITIAL=$FLASH/$fs.img
  if ! found=$(make_flash "$fs" 2>&1) || ! found=$(record_calls "$writer" 2>&1); then
    say "cost $fs $writer: FAILED: not recorded: $(echo "$found" | tr '\n' ' ')"
    detach_flash
    return 1
  fi
  flash-replay list $FLASH/trace "$FLASH_PAGE" 2>/dev/null | awk -v calls="$(flash_calls "$writer")" -v fs="$fs" -v writer="$writer" '
    $2 == "program" && $6 > $7 { pages[$6]++; bytes[$6] += $5; block[$6 " " $3] = 1 }
    $2 == "erase" && $6 > $7 { erasures[$6]++; block[$6 " " $3] = 1 }
    END {
      for (b in block) { split(b, k, " "); blocks[k[1]]++ }
      n = split(calls, call, " ")
      for (i = 1; i <= n; i++)
        printf "guest: cost %s %s %s: pages %d, bytes %d, erasures %d, erase blocks %d\n", fs, writer, call[i],
          pages[i], bytes[i], erasures[i], blocks[i]
    }'
}

# UBIFS's own power-cut emulation: with tst_recovery set, each of its LEB
# writes, changes, maps and unmaps may be the last (a write cut short, the
# rest of its bytes left out), at a point UBIFS draws; chk_fs has UBIFS
# check the whole file system as it mounts after it.
UBIFS_DEBUG=/sys/kernel/debug/ubifs

# One cycle of CALL, the Kth of WRITER's calls on FS: the chip before the
# call (the trace's steps before it made), the call made with UBIFS's
# emulation on, then UBI attached and UBIFS mounted again with its check,
# and the state judged. Prints the point where UBIFS cut, if it did inside
# the call, or "delayed" when it drew a delay the call did not reach;
# fails with the verdict's status when the state is not sound.
recovery_cycle() {
  local fs=$1 writer=$2 k=$3 call=$4 before returned=0 verdict status
  before=$(awk -v k="$k" '$2 == "program" || $2 == "erase" { if ($6 < k) n = $1 } END { print n + 0 }' $FLASH/steps)
  flash-replay apply $FLASH/trace "$FLASH_INITIAL" $FLASH/after.img $FLASH_MTD "$FLASH_PAGE" "$FLASH_BLOCK" \
    "$before" whole $FLASH/since >$WORK/replay.out 2>&1 || { say "recovery $fs $writer $call: not made" >&2; return 7; }
  trace_from_here
  attach_flash || { detach_flash; trace_into $FLASH/since; say "recovery $fs $writer $call: no flash before the call" >&2; return 7; }
  bind_tree "$MOUNTED"
  # The kernel's name as the call found it when its texts were made.
  hostname "$(cat "$TEXTS/$writer/$((k - 1))/etc/hostname")"
  dmesg -c >/dev/null
  echo 1 >$UBIFS_DEBUG/ubi0_0/tst_recovery
  make_call "$call" "$(writer_library "$writer")" && returned=1
  echo 0 >$UBIFS_DEBUG/ubi0_0/tst_recovery 2>/dev/null
  unbind_tree
  # Where UBIFS cut; or that it drew a delay (a number of operations or
  # milliseconds) that the call did not reach.
  dmesg | sed -n 's/.*\(failing in [^\]]*\)$/\1/p' | head -1
  dmesg | grep -q 'failing in ' || ! dmesg | grep -q 'failing after ' || echo delayed
  detach_flash
  echo 1 >$UBIFS_DEBUG/chk_fs
  FACTS=''
  STRAY=''
  SHOWN=''
  dmesg -c >/dev/null
  if attach_flash; then
    FACTS="$FACTS --mounted"
    check_files "$TEXTS/$writer" "$k" && next_call "$call"
  fi
  detach_flash
  echo 0 >$UBIFS_DEBUG/chk_fs
  trace_into $FLASH/since
  dmesg >$WORK/kernel.out
  # shellcheck disable=SC2086
  verdict=$(state-judge --table "$TABLE" --fs "$fs" --call "$k" --returned $((k - 1 + returned)) \
    --fsck 0 --kernel-log $WORK/kernel.out $FACTS)
  status=$?
  [ $status -eq 0 ] || say "recovery $fs $writer $call (returned $returned): $verdict; found$FACTS${SHOWN:+; holding$SHOWN}" \
    "${STRAY:+; stray$STRAY}; the kernel: $(tail -3 $WORK/kernel.out | tr '\n' ' ')" >&2
  return $status
}

# CYCLES cycles of each of WRITER's calls on FS with UBIFS's own power-cut
# emulation: one line for each call, the cycles whose cut UBIFS put off
# past the call, its cuts inside the call, the distinct points they were
# at, the states not sound.
check_recovery() {
  local fs=$1 writer=$2 cycles=$3 found call k=0 i cut cuts points bad began delayed
  read_fs "$fs" || { say "recovery $fs $writer: FAILED: no such file system"; return 1; }
  FLASH_INITIAL=$FLASH/$fs.img
  write_texts "$writer"
  if ! found=$(make_flash "$fs" 2>&1) || ! found=$(record_calls "$writer" 2>&1); then
    say "recovery $fs $writer: FAILED: not recorded: $(echo "$found" | tr '\n' ' ')"
    detach_flash
    return 1
  fi
  flash-replay list $FLASH/trace "$FLASH_PAGE" >$FLASH/steps 2>/dev/null
  : >$FLASH/since
  for call in $(writer_calls "$writer"); do
    k=$((k + 1))
    began=$(cut -d. -f1 /proc/uptime)
    cuts=0 bad=0 i=0 delayed=0
    : >$WORK/points
    while [ $i -lt "$cycles" ]; do
      i=$((i + 1))
      cut=$(recovery_cycle "$fs" "$writer" $k "$call") || bad=$((bad + 1))
      case $cut in
        '') ;;
        delayed) delayed=$((delayed + 1)) ;;
        *) cuts=$((cuts + 1)); echo "$cut" >>$WORK/points ;;
      esac
    done
    points=$(sort -u $WORK/points | wc -l)
    say "recovery $fs $writer $call: cycles $cycles, delayed $delayed, cuts $cuts, points $points, not sound $bad," \
      "in $(($(cut -d. -f1 /proc/uptime) - began)) s"
  done
}

flash_main() {
  local row
  mkdir -p $WORK
  mount -t tmpfs states $WORK
  mkdir -p "$MOUNTED" "$TEXTS/tree" $FLASH $WORK/texts-new
  add_eth0
  echo 0 >/proc/sys/kernel/randomize_va_space
  write_initial_tree "$TEXTS/tree"
  load_flash || { say "flash: FAILED: the flash modules or probes did not load: $(dmesg | tail -3 | tr '\n' ' ')"; finish 1; }
  FLASH_PAGE=$(cat /sys/class/mtd/mtd0/writesize)
  FLASH_BLOCK=$(cat /sys/class/mtd/mtd0/erasesize)
  say "flash: $(cat /sys/class/mtd/mtd0/size) bytes, pages of $FLASH_PAGE, erase blocks of $FLASH_BLOCK"
  for row in $(parameter rows | tr ',' ' '); do
    check_flash_row "${row%%:*}" "${row#*:}"
  done
  for row in $(parameter costs | tr ',' ' '); do
    measure_costs "${row%%:*}" "${row#*:}"
  done
  for row in $(parameter recovery | tr ',' ' '); do
    check_recovery "${row%%:*}" "${row#*:}" "$(parameter cycles)"
  done
  finish 0
}
