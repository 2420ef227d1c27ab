#!/usr/bin/env bash
# scripts/check-package refuses a package that a distribution would not take: the good package
# is repacked with one fault at a time, and the check must fail on that fault and name it.
# Usage: tests/package/check_package_refuses.sh dist/kelvory_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "${1:?usage: tests/package/check_package_refuses.sh dist/kelvory_VERSION_ARCH.deb}")
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A program with what each protection acts on: a local array (stack protector) and a write into
# it of known size (FORTIFY turns it into a checked call), linked against libc.
cat >"$work/fixture.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s", argc > 1 ? argv[1] : "kelvory");
  strcpy(buf + 32, argc > 2 ? argv[2] : "x");
  return puts(buf) < 0;
}
EOF
hardened=(-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE -pie -Wl,-z,relro -Wl,-z,now)

# Repacks the package with `file` (a path inside it) replaced by `replacement`.
repack() {
  local name=$1 file=$2 replacement=$3
  rm -rf "$work/tree"
  dpkg-deb --raw-extract "$deb" "$work/tree"
  install -m 0755 "$replacement" "$work/tree/$file"
  dpkg-deb --root-owner-group --build "$work/tree" "$work/$name.deb" >/dev/null
  echo "$work/$name.deb"
}

# expect NAME DEB PATTERN: check-package must fail on DEB with PATTERN in its message.
expect() {
  local name=$1 bad=$2 pattern=$3 out
  if out=$(./scripts/check-package "$bad" 2>&1); then
    echo "[refuses] $name: check-package passed" >&2
    failures=$((failures + 1))
  elif ! grep -qE -- "$pattern" <<<"$out"; then
    echo "[refuses] $name: failed for another reason: $out" >&2
    failures=$((failures + 1))
  fi
}

# Each case drops one protection from the fixture's build: its name, the flags appended, and
# what hardening-check calls the protection lost.
cases=(
  "no immediate binding|-Wl,-z,lazy|Immediate binding"
  "no stack protector|-fno-stack-protector|Stack protected"
  "no FORTIFY|-U_FORTIFY_SOURCE|Fortify Source functions"
  "not position-independent|-fno-PIE -no-pie|Position Independent Executable"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name extra lost <<<"$c"
  # shellcheck disable=SC2086 # the flags are words
  cc "${hardened[@]}" $extra -o "$work/program" "$work/fixture.c"
  expect "$name" "$(repack "${name// /-}" usr/bin/kelvory "$work/program")" \
    "/usr/bin/kelvory lost hardening: .*$lost"
done

if ((failures)); then
  echo "[refuses] $failures case(s) passed a package that must be refused" >&2
  exit 1
fi
echo "[refuses] check-package refuses every fault"
