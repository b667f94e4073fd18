# shellcheck shell=bash
# The crash states' and the flash states' rows as their guests report them,
# and the verdict over them: sourced by scripts/crash-states.sh and
# scripts/flash-states.sh, and by tests/state_rows_test.sh, which holds the
# verdict to logs that a looser one passes. Nothing here runs on sourcing.

# A guest's row line, "guest: row FS WRITER: KEY VALUE, ..." (or ": FAILED:
# WHY"), as the crash states' and the flash states' awk read it: read_row()
# sets fs, writer, failed (the reason) and value[KEY] (a key of several
# words; "in N s" as value["in"]); bad() counts the states not sound;
# judge_row() prints each reason the row fails, with must[fs " " writer]
# set for the writers that must be caught, and returns 1 if it does.
# shellcheck disable=SC2016,SC2034
STATE_ROW_AWK='
  function read_row(   part, key, field, n, i) {
    split($0, part, ": "); split(part[2], key, " "); fs = key[2]; writer = key[3]
    failed = part[3] ~ /^FAILED/ ? substr($0, index($0, "FAILED")) : ""
    delete value
    n = split(part[3], field, ", ")
    for (i = 1; i <= n; i++) read_value(field[i])
  }
  function read_value(field,   kv, m, k, j) {
    m = split(field, kv, " ")
    if (kv[m] == "s") { value[kv[1]] = kv[m - 1] + 0; return }
    k = kv[1]; for (j = 2; j < m; j++) k = k " " kv[j]
    value[k] = kv[m] + 0
  }
  function bad() { return value["torn"] + value["stray"] + value["unmountable"] + value["lost"] + value["failed"] }
  function judge_row(   row, verdict) {
    row = fs " " writer
    if (failed != "") { print "row " row ": " failed; return 1 }
    if (value["states"] == 0) { print "row " row ": no state checked"; verdict = 1 }
    if (writer ~ /^library/ && bad() > 0) { print "row " row ": the library left a state not sound"; verdict = 1 }
    if (must[row] && bad() == 0) { print "row " row ": not caught, where it must be"; verdict = 1 }
    return verdict + 0
  }'

# The file systems' table as the block devices' rows read it: order[1..count]
# its file systems, name[1..writers] the writers other than the library's
# in the order they first appear, must[fs " " writer] for those that must
# be caught.
# shellcheck disable=SC2016,SC2034
BLOCK_TABLE_AWK='
  function read_table(   n, i, w) {
    if ($0 ~ /^#/ || $2 == "ubifs") return
    order[++count] = $1
    n = split($11, w, " "); for (i = 1; i <= n; i++) must[$1 " " w[i]] = 1
    n = split($10, w, " ")
    for (i = 1; i <= n; i++) if (w[i] !~ /^library/ && !(w[i] in run)) { run[w[i]] = 1; name[++writers] = w[i] }
  }'

# The table as the raw flash's rows read it: must[fs " " writer] for the
# writers that must be caught on its ubifs rows.
# shellcheck disable=SC2016,SC2034
FLASH_TABLE_AWK='
  function read_table(   n, i, w) {
    if ($0 ~ /^#/ || $2 != "ubifs") return
    n = split($11, w, " "); for (i = 1; i <= n; i++) must[$1 " " w[i]] = 1
  }'

# judge_block_rows TABLE EXPECTED LOG: the verdict over the block devices'
# rows in LOG, EXPECTED of them: a line for each row that fails judge_row(),
# and one when fewer or more rows were reported. Fails if any line came.
judge_block_rows() {
  awk -F'\t' -v expected="$2" "$STATE_ROW_AWK$BLOCK_TABLE_AWK"'
    FNR == NR { read_table(); next }
    /^guest: row / { rows++; read_row(); if (judge_row()) verdict = 1 }
    END {
      if (rows != expected) { print rows + 0 " rows of " expected " reported"; verdict = 1 }
      exit verdict
    }' "$1" "$3"
}

# judge_flash_rows TABLE EXPECTED COSTS LOG RECOVERY: the verdict over the
# raw flash's rows in LOG, EXPECTED of them, with at least COSTS cost lines
# and RECOVERY recovery lines: a line for each thing that fails it (a row
# that fails judge_row(), a cost or a recovery cycle that failed, a
# recovery with a state not sound, too few lines). Fails if any line came.
judge_flash_rows() {
  awk -F'\t' -v expected="$2" -v expected_costs="$3" -v expected_recovery="$5" "$STATE_ROW_AWK$FLASH_TABLE_AWK"'
    FNR == NR { read_table(); next }
    /^guest: row / { rows++; read_row(); if (judge_row()) verdict = 1 }
    /^guest: cost .*: FAILED/ { print substr($0, 8); verdict = 1 }
    /^guest: cost / { costs++ }
    /^guest: recovery .*: FAILED/ { print substr($0, 8); verdict = 1 }
    /^guest: recovery [^ ]* [^ ]* [^ ]*: cycles/ {
      recovery++; read_row()
      if (value["not sound"] > 0) { print substr($0, 8) ": a state not sound"; verdict = 1 }
    }
    END {
      if (recovery < expected_recovery) { print recovery + 0 " recovery lines of at least " expected_recovery; verdict = 1 }
      if (rows != expected) { print rows + 0 " rows of " expected " reported"; verdict = 1 }
      if (costs < expected_costs) { print costs + 0 " costs of at least " expected_costs " reported"; verdict = 1 }
      exit verdict
    }' "$1" "$4"
}
