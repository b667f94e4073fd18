# shellcheck shell=dash
# Sourced by the ARM guest's init for guest.mode=model: the crash-state
# replayer (testkit/crash_states.c) checked against the kernel, not against
# itself. On a loop device in memory, with 512-byte and with 4 KiB logical
# sectors, the kernel's dm-log-writes target logs I/O of a known shape
# (block-io, testkit/block_io.c, and busybox's blkdiscard on the raw device):
#   - two direct writes, one of 3 sectors of 4 KiB, then a flush: dm logs
#     each plain write when the flush that follows it completes, before it;
#   - a direct write, then one with RWF_DSYNC: the block layer sends that
#     with FUA, which dm logs the moment it completes, ahead of the plain
#     write that completed before it was sent; then the flush that a
#     synchronous write to a block device ends with;
#   - a discard, then a flush.
# Each run must hold:
#   - `crash-states list` lists exactly those entries (sector, length,
#     flags) in that order;
#   - a replay written apart from the replayer, a loop of dd over the log's
#     entries as the kernel's format lays them out, cut after every flush
#     and every FUA write, makes images whose every hash is one of the
#     states `crash-states run` makes, and so is the disk the kernel wrote.
# One line for the host per sector size, "guest: model ...", FAILED in it
# when a check fails.

MODEL_WORK=/tmp/model
MODEL_DATA_LOOP=/dev/loop0
MODEL_LOG_LOOP=/dev/loop1
MODEL_DATA_KB=1024
MODEL_LOG_KB=4096

# The known I/O on DEVICE, between the marks the replayer needs.
known_io() {
  local device=$1
  dmsetup message logged 0 mark call
  block-io "$device" write 8192 4096 A
  block-io "$device" write 40960 12288 B
  block-io "$device" flush
  block-io "$device" write 65536 4096 C
  block-io "$device" fua 98304 8192 D
  blkdiscard -o 131072 -l 8192 "$device"
  block-io "$device" flush
  dmsetup message logged 0 mark end
}

# What the log must list for it, in 512-byte sectors whatever the device's.
known_entries() {
  cat <<'EOF'
0: mark call
1: sector 16, 8 sectors
2: sector 80, 24 sectors
3: sector 0, 0 sectors, flush
4: sector 192, 16 sectors, fua
5: sector 128, 8 sectors
6: sector 0, 0 sectors, flush
7: sector 256, 16 sectors, discard
8: sector 0, 0 sectors, flush
EOF
}

# A little-endian number of BYTES bytes (4 or 8) at byte AT of FILE.
read_number() { od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }

# The hashes of the images that a prefix replay of LOG over a copy of BASE
# makes, cut after every flush and FUA write, one a line; the replay stops
# at the mark "end". Laid out as the kernel writes it: a super block in the
# first sector (entries at byte 16, the sector size at 24), then for each
# entry a sector holding its sector, sector count, flags and data length
# (a mark's name after them), followed by the write's data, in the device's
# sectors.
prefix_hashes() {
  local log=$1 image=$2 count size at sector sectors flags length i=0
  count=$(read_number "$log" 16 8)
  size=$(read_number "$log" 24 4)
  at=$size
  while [ $i -lt "$count" ]; do
    sector=$(read_number "$log" "$at" 8)
    sectors=$(read_number "$log" $((at + 8)) 8)
    flags=$(read_number "$log" $((at + 16)) 8)
    length=$(read_number "$log" $((at + 24)) 8)
    if [ $((flags & 8)) -ne 0 ]; then
      [ "$(dd if="$log" bs=1 skip=$((at + 32)) count="$length" 2>/dev/null)" != end ] || return 0
    elif [ $((flags & 4)) -ne 0 ]; then
      dd if=/dev/zero of="$image" bs="$size" seek="$sector" count="$sectors" conv=notrunc 2>/dev/null
    elif [ "$sectors" -gt 0 ]; then
      dd if="$log" of="$image" bs="$size" skip=$((at / size + 1)) seek="$sector" count="$sectors" \
        conv=notrunc 2>/dev/null
      at=$((at + sectors * size))
    fi
    at=$((at + size))
    [ $((flags & 3)) -eq 0 ] || sha256sum <"$image" | cut -d' ' -f1
    i=$((i + 1))
  done
}

# One run of the known I/O on a loop device of SECTOR-byte logical sectors;
# says what it found.
check_model() {
  local sector=$1 work=$MODEL_WORK/$1 what="model, $1-byte sectors" status=0 states prefixes found written
  mkdir -p "$work"
  head -c $((MODEL_DATA_KB * 1024)) /dev/zero | tr '\0' b >"$work/data"
  cp "$work/data" "$work/base"
  dd if=/dev/zero of="$work/log" bs=1024 count=0 seek=$MODEL_LOG_KB 2>/dev/null
  losetup $MODEL_DATA_LOOP "$work/data"
  [ "$sector" = 512 ] || block-io $MODEL_DATA_LOOP sector-size "$sector"
  losetup $MODEL_LOG_LOOP "$work/log"
  dmsetup create --noudevsync logged --table "0 $(blockdev --getsz $MODEL_DATA_LOOP) log-writes $MODEL_DATA_LOOP $MODEL_LOG_LOOP"
  dmsetup mknodes logged
  known_io /dev/mapper/logged >"$work/io.out" 2>&1 || { say "$what: FAILED: the known I/O: $(tr '\n' ' ' <"$work/io.out")"; status=1; }
  dmsetup remove --noudevsync logged
  losetup -d $MODEL_LOG_LOOP
  losetup -d $MODEL_DATA_LOOP

  crash-states list "$work/log" >"$work/listed" 2>&1
  if known_entries | cmp -s - "$work/listed"; then
    say "$what: the log lists the known I/O exactly, $(wc -l <"$work/listed") entries"
  else
    say "$what: FAILED: the log lists other entries than the known I/O:"
    known_entries | diff - "$work/listed" | sed 's/^/guest:   /'
    status=1
  fi

  cp "$work/base" "$work/replayed"
  prefix_hashes "$work/log" "$work/replayed" >"$work/prefixes"
  : >"$work/states"
  # shellcheck disable=SC2016
  crash-states run "$work/log" "$work/base" "$work/out" - \
    sh -c 'sha256sum <"$0" | cut -d" " -f1 >>"$1"' "$work/out" "$work/states" >"$work/run.out" 2>&1 ||
    { say "$what: FAILED: the replayer: $(tr '\n' ' ' <"$work/run.out")"; return 1; }
  states=$(sort -u "$work/states" | wc -l)
  prefixes=$(wc -l <"$work/prefixes")
  found=0
  while read -r hash; do
    grep -qx "$hash" "$work/states" && found=$((found + 1))
  done <"$work/prefixes"
  written=$(grep -cx "$(sha256sum <"$work/data" | cut -d' ' -f1)" "$work/states")
  if [ "$found" -eq "$prefixes" ] && [ "$found" -gt 0 ] && [ "$written" -gt 0 ]; then
    say "$what: the $found images of a replay with dd, cut at each flush and FUA write," \
      "and the disk the kernel wrote are among the replayer's $states states"
  else
    say "$what: FAILED: $found of the $prefixes images of a replay with dd are among the" \
      "replayer's $states states, the disk the kernel wrote $written times"
    status=1
  fi
  rm -rf "$work"
  return $status
}

model_main() {
  local status=0 sector
  mkdir -p $MODEL_WORK
  mount -t tmpfs model $MODEL_WORK
  while read -r module; do
    case $module in loop) insmod "/usr/lib/modules/$module.ko" max_loop=4 ;; *) insmod "/usr/lib/modules/$module.ko" ;; esac
  done </usr/lib/modules/load-order-states
  for sector in 512 4096; do
    check_model $sector || status=1
  done
  finish $status
}

