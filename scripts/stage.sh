#!/usr/bin/env bash
# scripts/stage.sh NAME COMMAND [ARG]...: one stage of the full run, as the
# CTest test stage.NAME runs it: stages/CMakeLists.txt names each stage and
# its command there, once. The stages configure, build and run whole trees,
# for minutes: a plain `ctest` of the native tree skips them (exit 77);
# `ctest --preset stages` sets HOSTNAME_RUN_STAGES and runs them in order.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: scripts/stage.sh NAME COMMAND [ARG]..." >&2
  exit 2
fi
name=$1
shift
if [ -z "${HOSTNAME_RUN_STAGES:-}" ]; then
  echo "stage $name: left out; ctest --preset stages runs it"
  exit 77
fi
exec "$@"
