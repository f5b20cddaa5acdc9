#!/usr/bin/env bash
# Shows the control in a host on a display of its own (other tests' windows
# stay off it), takes a screenshot of the display with xwd and checks the main
# window's part of it.
#   screen_test.sh WINE_RUN STATE HOST CHECKER
set -euo pipefail
run=$1 state=$2 host=$3 checker=$4
work=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
display=":$(head -n1 "$work/display")"

coproc HOST { WINE_RUN_DISPLAY=$display "$run" "$state" "$host" 2>&1; }
rect="" colours=""
while read -r word rest <&"${HOST[0]}"; do
  case "$word" in
    rect) rect=$rest ;;
    colours) colours=$rest; break ;;
    *) echo "host: $word $rest" ;;
  esac
done
[ -n "$colours" ] || { echo "FAIL: the host showed nothing"; exit 1; }
xwd -root -silent -display "$display" -out "$work/shot.xwd"
echo done >&"${HOST[1]}"
wait "$HOST_PID"
# shellcheck disable=SC2086  # the rectangle and colours are separate arguments
python3 "$checker" "$work/shot.xwd" $rect $colours
