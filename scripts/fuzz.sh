#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (the preset fuzz) and runs each for a
# bounded time, all at once, from the seed corpus in fuzz/corpus/. Any crash,
# leak, sanitizer report or failed check fails the run; the input that caused
# it is kept in build-fuzz/artifacts/.
# HOSTNAME_FUZZ_SECONDS sets the time per target: 60 under CI, 10 otherwise.
source "$(dirname "$0")/lib/setup.sh"
install_packages clang libclang-rt-14-dev

seconds=${HOSTNAME_FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 10)}
targets=(strip names conf hook)
out=$PWD/build-fuzz

started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

rm -rf "$out/artifacts"
mkdir -p "$out/artifacts"
pids=()
for target in "${targets[@]}"; do
  # The first folder takes what the run finds; the seeds are only read. The
  # targets enter the sandbox, so every path is absolute.
  mkdir -p "$out/corpus/$target"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="$PWD/fuzz/$target.dict")
  "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$target-" "${dict[@]}" \
    "$out/corpus/$target" "$PWD/fuzz/corpus/$target" >"$out/$target.log" 2>&1 &
  pids+=($!)
done

# A line every 20 seconds while they run.
fuzz_started=$(date +%s)
while sleep 20; do echo "fuzz: $(($(date +%s) - fuzz_started)) s of $seconds s"; done &
reporter=$!

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $target clean, $(grep -o 'Done [0-9]* runs' "$out/$target.log" | tail -1) in $seconds s"
  else
    echo "fuzz: $target FAILED; see $out/$target.log and $out/artifacts/" >&2
    grep -E 'ERROR|fuzz check failed|SUMMARY' "$out/$target.log" | head -5 >&2
    failed=1
  fi
done
kill "$reporter"
echo "fuzz stage: $((SECONDS - started)) s"
exit "$failed"
