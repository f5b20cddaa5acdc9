#!/usr/bin/env bash
# Runs each page script under Wine's cscript, or the given script host, and
# compares what it prints with its .expected file.
#   script_test.sh [--host PROGRAM] WINE_RUN STATE SCRIPT...
set -uo pipefail
runner=(cscript //nologo)
if [ "$1" = --host ]; then
  runner=("$2")
  shift 2
fi
run=$1 state=$2
shift 2
limit=${SCRIPT_TEST_LIMIT_S:-90}
failures=0
for script in "$@"; do
  path=$("$run" "$state" winepath -w "$script" | tr -d '\r')
  # A host that hangs is ended in time for its output to be shown here,
  # before CTest's own timeout ends this script with nothing said.
  actual=$(timeout -k 5 "$limit" "$run" "$state" "${runner[@]}" "$path" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL: $(basename "$script") still ran after $limit s; what it printed:"
    printf '%s\n' "$actual"
    failures=$((failures + 1))
  elif ! diff -u "$script.expected" <(printf '%s\n' "$actual"); then
    echo "FAIL: $(basename "$script")"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
