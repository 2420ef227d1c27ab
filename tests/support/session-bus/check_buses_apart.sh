#!/bin/sh
# Two of the tests' session buses on one X display keep an accessibility bus each: a run holds one
# bus for its whole length while tests start and end buses of their own beside it, and the first
# of two to end must not take the other's socket away.
# Usage: check_buses_apart.sh SESSION_CONF   (runs its own X server)
set -eu
if [ "${1:-}" != --inside ]; then
  conf=$1
  fd=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -screen 0 320x200x24 3>"$fd" 2>/dev/null &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fd"' EXIT
  for _ in $(seq 100); do [ -s "$fd" ] && break; sleep 0.1; done
  [ -s "$fd" ] || { echo "Xvfb did not start"; exit 1; }
  DISPLAY=":$(cat "$fd")" dbus-run-session --config-file="$conf" -- "$0" --inside "$conf" 2>/dev/null
  exit
fi

conf=$2
# The socket's path in the bus's answer: ('unix:path=/…/at-spi/bus_N,guid=…',)
address() {
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
    sed -n "s/^('unix:path=\([^,]*\),.*/\1/p"
}
outer=$(address)
[ -S "$outer" ] || { echo "no accessibility bus socket at '$outer'"; exit 1; }
inner=$(dbus-run-session --config-file="$conf" -- gdbus call --session --dest org.a11y.Bus \
  --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress)
# The other bus's launcher ends with its bus; give it the moment it takes.
sleep 1
[ -S "$outer" ] || { echo "the accessibility bus socket $outer went with another bus's ($inner)"; exit 1; }
echo "kept $outer beside $inner"
