#!/usr/bin/env bash
# ./dev bench xls: the export/import benchmark, then the workbook reader's
# libFuzzer target for a bounded time on seeds the writer and xlwt make.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
FUZZ_SECONDS=${XLS_FUZZ_SECONDS:-60}

"$BUILD/bench/xls/bench_xls"

work=$(mktemp -d /tmp/xls_fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
/usr/bin/python3 "$ROOT/platform/xls/tests/xlwt_fixtures.py" "$work/corpus"
src=$ROOT/platform/xls/src
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -I"$ROOT/platform/xls/include" -I"$src" \
  "$ROOT/platform/xls/fuzz/xls_reader_fuzz.cpp" "$src"/biff_records.cpp "$src"/cfb_reader.cpp "$src"/reader.cpp \
  "$src"/text.cpp -o "$work/xls_reader_fuzz"
echo "fuzzing the workbook reader for ${FUZZ_SECONDS}s" >&2
"$work/xls_reader_fuzz" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 12
