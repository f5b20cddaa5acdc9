#!/usr/bin/env bash
# regsvr32 registers and unregisters the control; the registry shows its class,
# ProgID, type library, property page and safety categories. Leaves the control
# registered for the tests that create it.
#   registration_test.sh WINE_RUN STATE OCX
set -uo pipefail
run=$1 state=$2
wine_run() { "$run" "$state" "$@"; }
ocx=$(wine_run winepath -w "$3" | tr -d '\r')

CLSID='{3C7D2E90-41B6-4F0A-9D35-7B1E6C08A2F4}'
PAGE='{9E40B7C1-2D5A-4C83-B6F1-05A3D9E27C6B}'
LIBID='{C81F6A3D-7E02-4B59-8A4C-D2906E1B75F3}'
PROGID='WebVideoActiveX.webvideoctlCtrl.1'
SCRIPTING='{7DD95801-9882-11CF-9FA9-00AA006C42C4}'
INITIALISING='{7DD95802-9882-11CF-9FA9-00AA006C42C4}'
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
query() { wine_run reg query "$@" 2>/dev/null | tr -d '\r'; }
# expect KEY VALUE-NAME TEXT: the value (or the default with "") holds TEXT.
expect() {
  local out
  if [ -z "$2" ]; then out=$(query "$1" /ve); else out=$(query "$1" /v "$2"); fi
  grep -qF -- "$3" <<<"$out" || fail "$1 [$2] does not hold '$3': $out"
}
# A key is listed as a line of its parent's listing.
listed() { query "${1%\\*}" | grep -qxF "HKEY_CLASSES_ROOT\\${1#HKCR\\}"; }
expect_key() { listed "$1" || fail "key $1 missing"; }
expect_no_key() { ! listed "$1" || fail "key $1 still present"; }
regsvr() { wine_run regsvr32 /s "$@" "$ocx"; }

for pass in 1 2; do
  regsvr || fail "regsvr32 (pass $pass) failed"
done
expect "HKCR\\CLSID\\$CLSID" "" "webvideoctl Control"
expect "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$ocx"
expect "HKCR\\CLSID\\$CLSID\\InprocServer32" ThreadingModel Apartment
expect "HKCR\\CLSID\\$CLSID\\ProgID" "" "$PROGID"
expect "HKCR\\CLSID\\$CLSID\\MiscStatus\\1" "" 131473
expect "HKCR\\CLSID\\$CLSID\\TypeLib" "" "$LIBID"
expect "HKCR\\CLSID\\$CLSID\\Version" "" "1.0"
expect_key "HKCR\\CLSID\\$CLSID\\Control"
expect_key "HKCR\\CLSID\\$CLSID\\Insertable"
expect_key "HKCR\\CLSID\\$CLSID\\Implemented Categories\\$SCRIPTING"
expect_key "HKCR\\CLSID\\$CLSID\\Implemented Categories\\$INITIALISING"
expect "HKCR\\Component Categories\\$SCRIPTING" 409 "Controls that are safely scriptable"
expect "HKCR\\Component Categories\\$INITIALISING" 409 "Controls safely initializable from persistent data"
expect "HKCR\\$PROGID\\CLSID" "" "$CLSID"
expect "HKCR\\CLSID\\$PAGE" "" "webvideoctl Property Page"
expect "HKCR\\CLSID\\$PAGE\\InprocServer32" ThreadingModel Apartment
expect "HKCR\\TypeLib\\$LIBID\\1.0\\409\\win32" "" "$ocx"
expect "HKCR\\TypeLib\\$LIBID\\1.0" "" "webvideoctl ActiveX Control module"
# Registering twice leaves one set of keys.
[ "$(query "HKCR\\CLSID\\$CLSID\\Implemented Categories" | grep -c '{7DD9580')" -eq 2 ] ||
  fail "category marks are not exactly two"

regsvr /u || fail "regsvr32 /u failed"
expect_no_key "HKCR\\CLSID\\$CLSID"
expect_no_key "HKCR\\CLSID\\$PAGE"
expect_no_key "HKCR\\$PROGID"
expect_no_key "HKCR\\TypeLib\\$LIBID\\1.0\\409"

regsvr || fail "registering again failed"
expect "HKCR\\CLSID\\$CLSID\\ProgID" "" "$PROGID"

[ "$failures" -eq 0 ] && echo "registration: all checks passed"
exit $((failures > 0))
