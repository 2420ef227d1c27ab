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

# Repacks the package after running the command given in its unpacked tree, with its sums made
# again for what the command changed (unless `stale_sums` is set).
repack() {
  local name=$1
  shift
  rm -rf "$work/tree"
  dpkg-deb --raw-extract "$deb" "$work/tree"
  (cd "$work/tree" && "$@")
  if [ -z "${stale_sums:-}" ] && [ -f "$work/tree/DEBIAN/md5sums" ]; then
    (cd "$work/tree" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  fi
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
  expect "$name" "$(repack "${name// /-}" install -m 0755 "$work/program" usr/bin/kelvory)" \
    "/usr/bin/kelvory lost hardening: .*$lost"
done

# What a reviewer's lintian finds, and the notes and manual page drifting from the program.
drop_option() { zcat "$1" | sed '/^\.B \\-\\-automation$/,/^\.TP$/d' | gzip -9n >"$1.new" && mv "$1.new" "$1"; }
older_notes() { zcat "$1" | sed '1s/(\([0-9.]*\))/(\1~old)/' | gzip -9n >"$1.new" && mv "$1.new" "$1"; }
expect "no changelog" "$(repack no-changelog rm usr/share/doc/kelvory/changelog.gz)" "changelog"
expect "no md5sums" "$(repack no-md5sums rm DEBIAN/md5sums)" "no-md5sums-control-file"
expect "a file changed after its sum" "$(stale_sums=1 repack changed-file sh -c 'echo >>usr/share/applications/com.kelv.tracker.desktop')" \
  "md5sum-mismatch"
expect "manual page without an option" "$(repack no-option drop_option usr/share/man/man1/kelvory.1.gz)" \
  "manual page does not name --automation"
expect "changelog of another version" "$(repack old-notes older_notes usr/share/doc/kelvory/changelog.gz)" \
  "changelog's latest entry is [0-9.]*~old"

# The metadata a software centre and a desktop read.
metainfo=usr/share/metainfo/com.kelv.tracker.metainfo.xml
expect "a desktop entry that is not one window" \
  "$(repack multi-window sed -i '/^SingleMainWindow=/d' usr/share/applications/com.kelv.tracker.desktop)" \
  "lacks SingleMainWindow=true"
expect "a comment before the component" "$(repack comment sed -i '1a <!-- @X@ -->' "$metainfo")" \
  "placeholder was left unfilled|before its component"
expect "no bug tracker" "$(repack no-bugtracker sed -i '/<url type="bugtracker">/d' "$metainfo")" \
  "no bugtracker address"
expect "copyright of a file that is not there" \
  "$(repack copyright sed -i 's|^Files: ui/node_modules/preact/\*|Files: page/preact|' usr/share/doc/kelvory/copyright)" \
  "copyright file's page/preact names no file"

if ((failures)); then
  echo "[refuses] $failures case(s) passed a package that must be refused" >&2
  exit 1
fi
echo "[refuses] check-package refuses every fault"
