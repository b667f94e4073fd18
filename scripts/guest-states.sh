# Sourced by the ARM guest's init for guest.mode=states: every disk state a
# power cut may leave while the device's files are written, on each file
# system a device may keep /etc and /conf on.
#
#   guest.rows=FS:WRITER,...
#
# For each row, a fresh file system of kind FS (below) on a loop device in
# memory holds the device's files; the kernel's dm-log-writes target between
# it and the mount logs every write, flush and FUA that reaches the disk
# while WRITER's calls run, each after a mark "call", and until the file
# system is unmounted. crash-states makes each state the log allows and runs
# this script's check_state on it: fsck, mount, every file old whole or new
# whole for the call the state falls in, then the same call again through
# the library, which must succeed and leave no stray file.
# One line for the host per row:
#   guest: row FS WRITER: calls C, states N, torn T, stray S, unmountable U
# and one for each state that failed a check.

STATES=/usr/libexec/crash-states
WORK=/tmp/states
IMAGE_MB=16
F2FS_IMAGE_MB=64
LOG_MB=256
DATA=$WORK/data.img
LOGGED=$WORK/log.img
STATE=$WORK/state.img
TEXTS=$WORK/texts
MOUNTED=$WORK/mounted
DATA_LOOP=/dev/loop0
LOG_LOOP=/dev/loop1
STATE_LOOP=/dev/loop2
CHECKED='/etc/hostname /etc/hosts /conf/hostname.conf'
NEW_NAME=node-9
LONG_NAME=the-device-on-the-third-bench-of-the-lab

# The file systems: how each is made, repaired and mounted.
fs_type() { case $1 in ext4-*) echo ext4 ;; *) echo "$1" ;; esac; }
fs_options() {
  case $1 in
    ext4-ordered) echo data=ordered ;;
    ext4-ordered-noauto) echo data=ordered,noauto_da_alloc ;;
    ext4-journal) echo data=journal ;;
    ext4-journal-noauto) echo data=journal,noauto_da_alloc ;;
    ext4-writeback) echo data=writeback ;;
    ext4-writeback-noauto) echo data=writeback,noauto_da_alloc ;;
    *) echo defaults ;;
  esac
}
fs_size() { case $1 in f2fs) echo $F2FS_IMAGE_MB ;; *) echo $IMAGE_MB ;; esac; }
fs_make() {
  case $1 in
    ext4-*) mkfs.ext4 -q -F -b 4096 -g $EXT4_GROUP_BLOCKS -E lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    f2fs) mkfs.f2fs -q -f "$2" ;;
    vfat) mkfs.vfat "$2" ;;
  esac >/dev/null 2>&1
}
# The repair a device's start-up makes before it mounts; only a file system
# that it cannot repair counts. ext4's superblock (1 KiB from byte 1024) lies
# across two sectors: a write torn between them leaves one whose checksum
# fails, which e2fsck repairs from a backup superblock when told where one is
# (returns 4 then). The small test file system has its groups of
# EXT4_GROUP_BLOCKS blocks, its first backup at the start of the second.
EXT4_GROUP_BLOCKS=1024
fs_repair() {
  case $1 in
    ext4-*)
      e2fsck.static -fy "$2" >$WORK/fsck.out 2>&1 && return 0
      [ $? -lt 4 ] && return 0
      e2fsck.static -fy -b $EXT4_GROUP_BLOCKS -B 4096 "$2" >>$WORK/fsck.out 2>&1
      [ $? -lt 4 ] && return 4 ;;
    f2fs) fsck.f2fs -a "$2" >$WORK/fsck.out 2>&1 ;;
    vfat) fsck.vfat -a -w "$2" >$WORK/fsck.out 2>&1; [ $? -lt 2 ] ;;
  esac
}
fs_mount() { mount -t "$(fs_type "$1")" -o "$(fs_options "$1")" "$2" "$3"; }

# The device's files before the first call: the name "device", the default
# name recorded as chosen.
write_initial_tree() {
  mkdir -p "$1/etc/defconfig" "$1/conf"
  echo device >"$1/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tdevice\n' >"$1/etc/hosts"
  printf 'CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX="host-"\n' >"$1/etc/featuredefine.conf"
  printf '[hostname]\nuse_default = 1\n' >"$1/conf/hostname.conf"
  printf '[hostname]\nuse_default = 0\n' >"$1/etc/defconfig/hostname.conf"
}

# Each writer's calls, in order. The library's: the start-up applies the
# default name; then names that make the files longer, shorter and keep
# their length; the default name; a name and then the default with the
# choice recorded, each changing the flag; the tool's set-conf. Its core, on
# the variants of ext4's options, which differ in how file data is ordered
# with the journal: the in-place rewrite of the system files with a longer
# name, then a shorter one.
writer_calls() {
  case $1 in
    library) echo boot set-grow set-cut set-keep default conf-name conf-default tool-set-conf ;;
    library-core) echo set-grow set-cut ;;
    careless) echo careless ;;
    no-growth-fsync) echo set-grow ;;
  esac
}

# The careless writer truncates each file and writes it later, forcing
# nothing; the sync between stands for the kernel's write-back taking the
# truncation at its worst moment.
careless_write() {
  for file in /etc/hostname /etc/hosts; do : >"$file"; done
  sync
  echo "$LONG_NAME" >>/etc/hostname
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$LONG_NAME" >>/etc/hosts
}

# make_call CALL LIBRARY: one call, through crash-driver with the library in
# the folder LIBRARY (the installed one when empty), or the tool.
make_call() {
  case $1 in
    careless) careless_write ;;
    set-grow) LD_LIBRARY_PATH=$2 crash-driver SetHostName "$LONG_NAME" ;;
    set-cut) LD_LIBRARY_PATH=$2 crash-driver SetHostName a ;;
    set-keep) LD_LIBRARY_PATH=$2 crash-driver SetHostName b ;;
    default) LD_LIBRARY_PATH=$2 crash-driver SetDefaultHostName ;;
    conf-name) LD_LIBRARY_PATH=$2 crash-driver SetHostNameConf "$NEW_NAME" 0 ;;
    conf-default) LD_LIBRARY_PATH=$2 crash-driver SetHostNameConf - 1 ;;
    tool-set-conf) hostname '(none)' && LD_LIBRARY_PATH=$2 hostname-tool set-conf "$NEW_NAME" ;;
    boot) hostname '(none)' && LD_LIBRARY_PATH=$2 hostname-tool boot ;;
  esac >$WORK/call.out 2>&1
}

writer_library() { [ "$1" != no-growth-fsync ] || echo "$STATES/no-growth-fsync"; }

bind_tree() { mount --bind "$1/etc" /etc && mount --bind "$1/conf" /conf; }
unbind_tree() { umount /conf; umount /etc; }

# What a failed recording left mounted or attached.
release_all() {
  { umount /conf; umount /etc; umount "$MOUNTED"; dmsetup remove --noudevsync logged
    for loop in $DATA_LOOP $LOG_LOOP $STATE_LOOP; do losetup -d $loop; done; } 2>/dev/null
  return 0
}

# The files' whole texts before and after each of WRITER's calls, from the
# calls made on a tree in memory: $TEXTS/WRITER/I/PATH after call I (0: the
# initial tree).
write_texts() {
  local writer=$1 i=0 call file
  mkdir -p $WORK/tree
  mount -t tmpfs texts $WORK/tree
  write_initial_tree $WORK/tree
  bind_tree $WORK/tree
  for call in - $(writer_calls "$writer"); do
    [ "$call" = - ] || make_call "$call" "$(writer_library "$writer")"
    for file in $CHECKED; do mkdir -p "$TEXTS/$writer/$i${file%/*}" && cp "$file" "$TEXTS/$writer/$i$file"; done
    i=$((i + 1))
  done
  unbind_tree
  umount $WORK/tree
}

# Logs WRITER's calls on a fresh file system of kind FS: the disk before in
# $DATA.base, the log in $LOGGED. Prints what failed.
record_calls() {
  local fs=$1 writer=$2 call failed=
  release_all
  rm -f "$DATA" "$LOGGED"
  dd if=/dev/zero of="$DATA" bs=1M count=0 seek="$(fs_size "$fs")" 2>/dev/null
  dd if=/dev/zero of="$LOGGED" bs=1M count=0 seek=$LOG_MB 2>/dev/null
  fs_make "$fs" "$DATA" || { echo "mkfs failed"; return 1; }
  losetup $DATA_LOOP "$DATA"
  fs_mount "$fs" $DATA_LOOP "$MOUNTED" || return 1
  write_initial_tree "$MOUNTED"
  umount "$MOUNTED"
  losetup -d $DATA_LOOP
  cp "$DATA" "$DATA.base"
  losetup $DATA_LOOP "$DATA"
  losetup $LOG_LOOP "$LOGGED"
  dmsetup create --noudevsync logged --table "0 $(blockdev --getsz $DATA_LOOP) log-writes $DATA_LOOP $LOG_LOOP" || return 1
  # No udev makes the device's node: dmsetup does.
  dmsetup mknodes logged
  fs_mount "$fs" /dev/mapper/logged "$MOUNTED" || return 1
  bind_tree "$MOUNTED"
  # What the mount wrote reaches the disk before the first mark.
  sync
  sync /dev/mapper/logged
  for call in $(writer_calls "$writer"); do
    dmsetup message logged 0 mark call
    make_call "$call" "$(writer_library "$writer")" || failed="$failed $call: $(tr '\n' ' ' <$WORK/call.out)"
  done
  # The states end with the calls for a writer that forces what it writes;
  # the careless writer's go on through the write-back of the unmount.
  [ "$writer" = careless ] || dmsetup message logged 0 mark end
  unbind_tree
  umount "$MOUNTED"
  # The write-back that the unmount started, up to a flush.
  sync /dev/mapper/logged
  dmsetup message logged 0 mark done
  dmsetup remove --noudevsync logged
  losetup -d $LOG_LOOP
  losetup -d $DATA_LOOP
  [ -z "$failed" ] || { echo "a call failed:$failed"; return 1; }
}

# The files and folders under etc/ and conf/ of the tree at $1, one line,
# by the shell alone (each program started costs the emulator dearly).
listing() {
  (cd "$1" && for name in etc/* etc/*/* conf/* conf/*/*; do [ -e "$name" ] && printf '%s ' "$name"; done)
}

# check_state FS WRITER, run by crash-states for the state in $STATE, on
# $STATE_LOOP ($CRASH_STATE_CALL calls begun): says what fails (on the
# console), exits 0 (sound), 1 (torn), 2 (stray), 3 (no file system to
# mount), 4 (sound, once repaired from a backup superblock) or 5 (what FAT
# itself cannot keep whole, below).
#
# FAT's own states: FAT renames by writing the new file's start and size
# into the old one's directory entry and freeing the old clusters, and a
# disk may keep the freeing without the entry: /conf/hostname.conf is then
# empty. A new folder's entry may be kept without the folder's own first
# cluster: fsck.fat leaves it, and the kernel, reading it, finds a
# corrupted directory and sets the file system read-only, so the next call
# fails. Each is said on the console with what the next call did.
check_state() {
  local fs=$1 writer=$2 call=${CRASH_STATE_CALL:-1} texts=$TEXTS/$2 file tails result= status=0 next
  local state="state $fs $writer $CRASH_STATE ($CRASH_STATE_WHAT)" repaired=0 own= called
  fs_repair "$fs" $STATE_LOOP
  case $? in
    0) ;;
    4) repaired=4 ;;
    *) result="fsck failed: $(tail -3 $WORK/fsck.out | tr '\n' ' ')" ;;
  esac
  if [ -z "$result" ] && ! fs_mount "$fs" $STATE_LOOP "$MOUNTED" 2>/dev/null; then
    result="the mount failed: $(dmesg | tail -1)"
  fi
  if [ -n "$result" ]; then
    say "$state: no file system: $result"
    return 3
  fi
  for file in $CHECKED; do
    case $file in /etc/*) tails='--empty-lines --nul-bytes' ;; *) tails= ;; esac
    # shellcheck disable=SC2086
    result=$(file-check $tails "$MOUNTED$file" "$texts/$((call - 1))$file" "$texts/$call$file" 2>&1)
    case $? in
      0) ;;
      1)
        if [ "$fs" = vfat ] && [ $file = /conf/hostname.conf ] && [ ! -s "$MOUNTED$file" ]; then
          own="FAT's own: $file is empty"
        else
          say "$state: torn $file: ${result#*: torn: }"
          status=1
        fi ;;
      *) say "$state: $file not checked: $result"; status=1 ;;
    esac
  done
  # The next call: the state's own again, the library's in place of the
  # careless writer's.
  next=$(set -- $(writer_calls "$writer"); shift $((call - 1)); echo "$1")
  [ "$next" != careless ] || next=set-grow
  if [ $status -eq 0 ]; then
    bind_tree "$MOUNTED"
    called=1
    if ! make_call "$next" ""; then
      called=0
      result="the next call failed: $(tr '\n' ' ' <$WORK/call.out) (the kernel: $(dmesg | tail -2 | tr '\n' ' '))"
      case $fs:$own:$result in
        vfat:?*) own="$own; $result" ;;
        vfat::*"FAT-fs"*"corrupted directory"*) own="FAT's own: a folder without its first cluster; $result" ;;
        *) say "$state: $result"; status=1 ;;
      esac
    elif [ -n "$own" ]; then
      own="$own; the next call succeeded"
    fi
    unbind_tree
    # What the next call left, when it could make one.
    [ $called = 0 ] || for file in $(listing "$MOUNTED"); do
      [ -e "$TEXTS/tree/$file" ] || { say "$state: stray /$file"; status=2; }
    done
  fi
  umount "$MOUNTED"
  if [ $status -eq 0 ] && [ -n "$own" ]; then
    say "$state: $own"
    return 5
  fi
  [ $status -ne 0 ] || status=$repaired
  return $status
}


# One row: WRITER's calls on FS recorded, then every state checked.
check_row() {
  local fs=$1 writer=$2 found began result first
  began=$(cut -d. -f1 /proc/uptime)
  write_texts "$writer"
  if ! found=$(record_calls "$fs" "$writer" 2>&1); then
    say "row $fs $writer: FAILED: not recorded: $(echo "$found" | tr '\n' ' ')"
    return 1
  fi
  cp "$DATA.base" "$STATE"
  losetup $STATE_LOOP "$STATE"
  # A careless or weakened writer is caught by its first torn state.
  case $writer in library*) first= ;; *) first=--first-torn ;; esac
  found=$(crash-states run $first "$LOGGED" "$DATA.base" "$STATE" $STATE_LOOP sh $STATES/check "$fs" "$writer")
  result=$?
  losetup -d $STATE_LOOP
  if [ $result -eq 0 ]; then
    say "row $fs $writer: calls $(writer_calls "$writer" | wc -w), $found, in $(($(cut -d. -f1 /proc/uptime) - began)) s"
  else
    say "row $fs $writer: FAILED: the states could not be checked"
  fi
}

states_main() {
  local row
  mkdir -p $WORK
  mount -t tmpfs states $WORK
  mkdir -p "$MOUNTED" "$TEXTS/tree"
  # The loop devices this needs exist from the start (busybox's losetup
  # asks for no new ones).
  while read -r module; do
    case $module in loop) insmod "/usr/lib/modules/$module.ko" max_loop=4 ;; *) insmod "/usr/lib/modules/$module.ko" ;; esac
  done </usr/lib/modules/load-order-states
  add_eth0
  # Every program runs at the same addresses each time: the emulator
  # translates each piece of code once instead of for every state.
  echo 0 >/proc/sys/kernel/randomize_va_space
  write_initial_tree "$TEXTS/tree"
  for row in $(parameter rows | tr ',' ' '); do
    check_row "${row%%:*}" "${row#*:}"
  done
  finish 0
}
