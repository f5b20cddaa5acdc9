#!/usr/bin/env bash
# ./dev bench sip: the parse + serialise benchmark, then a bounded libFuzzer
# run of the SIP parser (SIP_FUZZ_SECONDS, default 30).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$BUILD/bench/sip/bench_sip"

out="$BUILD/bench/sip/fuzz"
mkdir -p "$out"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/platform/telengine/core/include" -I"$root/platform/telengine/sip/include" \
  "$here/fuzz_sip_parser.cpp" "$root"/platform/telengine/sip/src/*.cpp \
  "$root"/platform/telengine/core/src/*.cpp -lcrypto -lpthread -o "$out/fuzz_sip_parser"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/corpus/* "$corpus"/
"$out/fuzz_sip_parser" -max_total_time="${SIP_FUZZ_SECONDS:-30}" -max_len=8192 \
  -artifact_prefix="$out/" "$corpus"
