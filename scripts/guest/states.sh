# shellcheck shell=dash
# Sourced by the ARM guest's init for guest.mode=states: every disk state a
# power cut may leave while the device's files are written, on each file
# system a device may keep /etc and /conf on.
#
#   guest.rows=FS:WRITER,...
#
# For each row, a fresh file system of kind FS (a row of the table
# file-systems.tsv) on a loop device in memory holds the device's files; the
# kernel's dm-log-writes target between it and the mount logs every write,
# flush and FUA that reaches the disk while WRITER's calls run, with a mark
# "call" before each call and "returned" after it, and then through the
# unmount and a final flush, marked "end". crash-states makes each state the
# log allows (its options from FS's row: the unit its storage writes whole,
# the bound of every subset, ext4's journal) and runs this script's
# check_state on it, which finds the facts (fsck, the mount, each file
# against the texts before and after the state's call, the kernel's lines,
# the same call again through the library and what it left) and hands them
# to state-judge, whose verdict is its exit status.
# One line for the host per row:
#   guest: row FS WRITER: calls C, states N, torn T, stray S, ...
# and one for each state that was not sound.

STATES=/usr/libexec/crash-states
WORK=/tmp/states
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

# The file systems, one row each of the table (testkit/file-systems.tsv):
# read_fs FS sets FS_TYPE, FS_SIZE, FS_MKFS, FS_OPTIONS, FS_FSCK, FS_BACKUP,
# FS_CLEAN, FS_UNIT, FS_BOUND and FS_JOURNAL from FS's row.
TABLE=$STATES/file-systems.tsv
TAB=$(printf '\t')
read_fs() {
  local name own writers must
  # shellcheck disable=SC2034 # the judge and the host read those columns
  while IFS=$TAB read -r name FS_TYPE FS_SIZE FS_MKFS FS_OPTIONS FS_FSCK FS_BACKUP FS_CLEAN own writers must \
    FS_UNIT FS_BOUND FS_JOURNAL; do
    [ "$name" = "$1" ] && return 0
  done <"$TABLE"
  echo "no file system $1 in $TABLE" >&2
  return 1
}
# shellcheck disable=SC2086
fs_make() { $FS_MKFS "$1" >/dev/null 2>&1; }
fs_mount() { mount -t "$FS_TYPE" -o "$FS_OPTIONS" "$1" "$2"; }

# The device's files before the first call: the name "device", the default
# name recorded as chosen.
# shellcheck disable=SC1091
. /usr/libexec/device-tree.sh
write_initial_tree() { write_device_tree "$1" 1; }
# The kernel's name as the tree at $1 names it, as at the device's start:
# what a call changes (the default name applied or not) depends on it, so
# the texts and the recording start from the same, whatever an earlier row
# left.
start_kernel_name() { hostname "$(cat "$1/etc/hostname")"; }

# Each writer's calls, in order. The library's, in two rows of its own
# that two guests check at once: its names (the start-up applies the
# default name; then names that make the files longer, shorter and keep
# their length) and its choices (the default name; a name and then the
# default with the choice recorded, each changing the flag; the tool's
# set-conf). Its core, on the variants of ext4's options, which differ in
# how file data is ordered with the journal: the in-place rewrite of the
# system files with a longer name, then a shorter one, and both
# configuration calls. Each weakened library (testkit/weakened/) makes the
# call its fault shows in, as the row's last call: a fault after a call's
# return shows only there.
writer_calls() {
  case $1 in
    library-names) echo boot set-grow set-cut set-keep ;;
    library-choices) echo default conf-name conf-default tool-set-conf ;;
    library-core-names) echo set-grow set-cut ;;
    library-core-choices) echo conf-name conf-default ;;
    careless) echo careless ;;
    no-growth-fsync | no-overwrite-force) echo set-grow ;;
    no-folder-force) echo conf-name ;;
  esac
}

# The calls that rewrite /conf/hostname.conf: only inside them may a file
# system leave what it cannot keep whole of a rename or a new folder.
is_configuration_call() {
  case $1 in conf-name | conf-default | tool-set-conf) return 0 ;; *) return 1 ;; esac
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

# make_call CALL LIBRARY: one call, through call-driver with the library in
# the folder LIBRARY (the installed one when empty), or the tool.
make_call() {
  case $1 in
    careless) careless_write ;;
    set-grow) LD_LIBRARY_PATH=$2 call-driver SetHostName "$LONG_NAME" ;;
    set-cut) LD_LIBRARY_PATH=$2 call-driver SetHostName a ;;
    set-keep) LD_LIBRARY_PATH=$2 call-driver SetHostName b ;;
    default) LD_LIBRARY_PATH=$2 call-driver SetDefaultHostName ;;
    conf-name) LD_LIBRARY_PATH=$2 call-driver SetHostNameConf "$NEW_NAME" 0 ;;
    conf-default) LD_LIBRARY_PATH=$2 call-driver SetHostNameConf - 1 ;;
    tool-set-conf) hostname '(none)' && LD_LIBRARY_PATH=$2 hostname-tool set-conf "$NEW_NAME" ;;
    boot) hostname '(none)' && LD_LIBRARY_PATH=$2 hostname-tool boot ;;
  esac >$WORK/call.out 2>&1
}

# The folder of the writer's own library: a weakened one's, or none for the
# installed library.
writer_library() {
  case $1 in library* | careless) ;; *) echo "$STATES/$1" ;; esac
}

bind_tree() { mount --bind "$1/etc" /etc && mount --bind "$1/conf" /conf; }
unbind_tree() { umount /conf; umount /etc; }

# What a failed recording left mounted or attached.
release_all() {
  { umount /conf; umount /etc; umount "$MOUNTED"; dmsetup remove --noudevsync logged
    for loop in $DATA_LOOP $LOG_LOOP $STATE_LOOP; do losetup -d "$loop"; done; } 2>/dev/null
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
  start_kernel_name $WORK/tree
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
  dd if=/dev/zero of="$DATA" bs=1M count=0 seek="$FS_SIZE" 2>/dev/null
  dd if=/dev/zero of="$LOGGED" bs=1M count=0 seek=$LOG_MB 2>/dev/null
  fs_make "$DATA" || { echo "mkfs failed"; return 1; }
  losetup $DATA_LOOP "$DATA"
  fs_mount $DATA_LOOP "$MOUNTED" || return 1
  write_initial_tree "$MOUNTED"
  umount "$MOUNTED"
  losetup -d $DATA_LOOP
  cp "$DATA" "$DATA.base"
  losetup $DATA_LOOP "$DATA"
  losetup $LOG_LOOP "$LOGGED"
  dmsetup create --noudevsync logged --table "0 $(blockdev --getsz $DATA_LOOP) log-writes $DATA_LOOP $LOG_LOOP" || return 1
  # No udev makes the device's node: dmsetup does.
  dmsetup mknodes logged
  fs_mount /dev/mapper/logged "$MOUNTED" || return 1
  start_kernel_name "$MOUNTED"
  bind_tree "$MOUNTED"
  # What the mount wrote reaches the disk before the first mark.
  sync
  sync /dev/mapper/logged
  for call in $(writer_calls "$writer"); do
    dmsetup message logged 0 mark call
    make_call "$call" "$(writer_library "$writer")" || failed="$failed $call: $(tr '\n' ' ' <$WORK/call.out)"
    dmsetup message logged 0 mark returned
  done
  # Everything the kernel writes for the row: what a call left unforced
  # reaches the disk with the unmount's write-back, and the final flush has
  # the log take the plain writes still waiting for one.
  unbind_tree
  umount "$MOUNTED"
  sync /dev/mapper/logged
  dmsetup message logged 0 mark end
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

# fsck_state: the file system's repair of the state, as a device's start-up
# makes it before it mounts; from a backup super block when the first run
# leaves none. Adds fsck's facts to FACTS.
fsck_state() {
  local status backup=-1
  # shellcheck disable=SC2086
  $FS_FSCK $STATE_LOOP >$WORK/fsck.out 2>&1
  status=$?
  if [ $status -ge "$FS_CLEAN" ] && [ "$FS_BACKUP" != - ]; then
    # shellcheck disable=SC2086
    $FS_BACKUP $STATE_LOOP >>$WORK/fsck.out 2>&1
    backup=$?
  fi
  FACTS="$FACTS --fsck $status --fsck-backup $backup --fsck-log $WORK/fsck.out"
}

# check_files TEXTS CALL: what each file holds against the texts before and
# after call CALL (the new first: a file the call leaves as it was holds
# its new text); adds the facts to FACTS. Fails when a file is not whole.
check_files() {
  local file tails new result found broken=0
  for file in $CHECKED; do
    # The configuration too is read through padding as its text (the loader
    # skips empty lines), as FAT's in-place write may leave it.
    tails='--empty-lines --nul-bytes'
    new=$1/$2$file
    # shellcheck disable=SC2086
    result=$(file-judge $tails "$MOUNTED$file" "$new" "$1/$(($2 - 1))$file" 2>&1)
    case $?:$result in
      0:*" whole $new") found=new ;;
      0:*) found=old ;;
      1:*)
        found=torn
        SHOWN="$SHOWN $file ${result#*: torn: }"
        [ -e "$MOUNTED$file" ] && [ ! -s "$MOUNTED$file" ] && found=empty
        broken=1 ;;
      *) found=unread; broken=1 ;;
    esac
    FACTS="$FACTS --file $file=$found"
  done
  return $broken
}

# next_call CALL: the call made again through the installed library on the
# state, and the entries it left that the device's tree lacks; adds the
# facts to FACTS, the stray entries to STRAY.
next_call() {
  local status name count=0
  bind_tree "$MOUNTED"
  make_call "$1" ""
  status=$?
  unbind_tree
  if [ $status -eq 0 ]; then
    for name in $(listing "$MOUNTED"); do
      [ -e "$TEXTS/tree/$name" ] || { STRAY="$STRAY /$name"; count=$((count + 1)); }
    done
  fi
  FACTS="$FACTS --next $status --stray $count"
}

# check_state FS WRITER, run by crash-states for the state in $STATE, on
# $STATE_LOOP ($CRASH_STATE_CALL calls begun, $CRASH_STATE_RETURNED
# returned): the facts found, the verdict state-judge's (its exit status);
# a state that is not sound is said on the console with what was found.
check_state() {
  local fs=$1 writer=$2 call=${CRASH_STATE_CALL:-1} returned=${CRASH_STATE_RETURNED:-0} next verdict
  local configuration='' status
  FACTS=''
  STRAY=''
  SHOWN=''
  read_fs "$fs" || return 7
  # The kernel's lines for this state alone.
  dmesg -c >/dev/null
  # The call the state falls in, made again: the library's in place of the
  # careless writer's.
  # shellcheck disable=SC2046
  next=$(set -- $(writer_calls "$writer"); shift $((call - 1)); echo "$1")
  [ "$next" != careless ] || next=set-grow
  ! is_configuration_call "$next" || configuration=--configuration-call
  fsck_state
  if fs_mount $STATE_LOOP "$MOUNTED" 2>/dev/null; then
    FACTS="$FACTS --mounted"
    check_files "$TEXTS/$writer" "$call" && next_call "$next"
    umount "$MOUNTED"
  fi
  dmesg >$WORK/kernel.out
  # shellcheck disable=SC2086
  verdict=$(state-judge --table "$TABLE" --fs "$fs" --call "$call" --returned "$returned" $configuration \
    --kernel-log $WORK/kernel.out $FACTS)
  status=$?
  [ $status -eq 0 ] || say "state $fs $writer $CRASH_STATE ($CRASH_STATE_WHAT, call $call, returned" \
    "$returned): $verdict; found$FACTS${SHOWN:+; holding$SHOWN}${STRAY:+; stray$STRAY}; fsck: $(tail -3 $WORK/fsck.out | tr '\n' ' ')" \
    "the kernel: $(tail -2 $WORK/kernel.out | tr '\n' ' ')"
  return $status
}

# The sectors (512 bytes) of the journal of the file system in IMAGE, as
# crash-states --journal takes them: "FROM-TO,...", from debugfs's block
# size and the journal inode's extents (the extent tree's own blocks left
# out); empty when it has none.
journal_sectors() {
  printf 'stats\nstat <%s>\n' "$FS_JOURNAL" | debugfs -f - "$1" 2>/dev/null | awk '
    /^Block size:/ { scale = $3 / 512 }
    /^EXTENTS:/ { extents = 1; next }
    extents {
      n = split($0, extent, ", ")
      for (i = 1; i <= n; i++) {
        if (extent[i] ~ /^\(ETB/) continue
        sub(/^\([^)]*\):/, "", extent[i])
        if (split(extent[i], blocks, "-") == 1) blocks[2] = blocks[1]
        printf "%s%d-%d", ranges++ ? "," : "", blocks[1] * scale, (blocks[2] + 1) * scale - 1
      }
      extents = 0
    }'
}

# The replayer's options for the row's file system, from its row of the
# table: the bound of every subset, the unit of a tear, the journal.
replay_options() {
  local journal
  echo "--subset-bound $FS_BOUND --tear-unit $FS_UNIT"
  [ "$FS_JOURNAL" != - ] || return 0
  journal=$(journal_sectors "$DATA.base")
  [ -n "$journal" ] || { echo "no journal found in inode $FS_JOURNAL" >&2; return 1; }
  echo "--journal $journal"
}

# One row: WRITER's calls on FS recorded, then every state checked.
check_row() {
  local fs=$1 writer=$2 found began result first options
  began=$(cut -d. -f1 /proc/uptime)
  read_fs "$fs" || { say "row $fs $writer: FAILED: no such file system"; return 1; }
  write_texts "$writer"
  if ! found=$(record_calls "$fs" "$writer" 2>&1); then
    say "row $fs $writer: FAILED: not recorded: $(echo "$found" | tr '\n' ' ')"
    return 1
  fi
  if ! options=$(replay_options 2>&1); then
    say "row $fs $writer: FAILED: $options"
    return 1
  fi
  cp "$DATA.base" "$STATE"
  losetup $STATE_LOOP "$STATE"
  # A careless or weakened writer is caught by its first torn or lost state.
  case $writer in library*) first= ;; *) first=--first-torn ;; esac
  # shellcheck disable=SC2086
  found=$(crash-states run $first $options "$LOGGED" "$DATA.base" "$STATE" $STATE_LOOP sh $STATES/check "$fs" "$writer")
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
