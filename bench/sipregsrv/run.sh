#!/usr/bin/env bash
# ./dev bench sipregsrv: the registrar's store and cipher benchmark, then
# bounded libFuzzer runs of the regXML and sipMsg parsers and of the XML
# parse against IXML alone (SIPS_FUZZ_SECONDS each, default 30).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$BUILD/bench/sipregsrv/bench_sipregsrv"

out="$BUILD/bench/sipregsrv/fuzz"
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -I"$root/sipregsrv/include" -I"$root/sipregsrv/src" -I"$root/platform/utilkit/include" -I/usr/include/upnp
  -I"$root/modules/ipc_components/syskit/include" -I"$root/modules/ipc_components/records/roomdev/include"
  -I"$root/modules/ipc_components/records/sips_ipc/include" -I"$root/platform/msgbus/include")
# The parser and the XML helpers are instrumented; the rest of the
# registrar links as the bench build made it.
libs=("$BUILD/sipregsrv/libsipregsrv_core.a" "$BUILD/platform/utilkit/libutilkit.a"
  "$BUILD/voipbridge/threads/libvbthreads.a" "$BUILD/modules/ipc_components/syskit/libsyskit_debug_control.a"
  -L"$BUILD/modules/ipc_components/syskit" -L"$BUILD/platform/msgbus"
  -Wl,-rpath,"$BUILD/modules/ipc_components/syskit:$BUILD/platform/msgbus"
  -lsyskit -lmsgbus -lixml -lsqlite3 -lcrypto -lpthread)
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for target in fuzz_reg_body fuzz_sip_msg fuzz_xml_parse; do
  clang++ "${flags[@]}" "$here/$target.cpp" "$root/sipregsrv/src/sips_protocol_parse.cpp" \
    "$root/sipregsrv/src/sips_xml_parse.cpp" "$root"/platform/utilkit/src/*.cpp "${libs[@]}" -o "$out/$target"
  rm -rf "${corpus:?}"/*
  cp "$here"/corpus/* "$corpus"/
  # The parsers log every body they read; only libFuzzer's own lines are kept.
  ASAN_OPTIONS=detect_leaks=1 "$out/$target" -max_total_time="${SIPS_FUZZ_SECONDS:-30}" -max_len=4096 \
    -dict="$here/xml.dict" -artifact_prefix="$out/$target-" "$corpus" >/dev/null
done
