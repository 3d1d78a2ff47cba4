#!/usr/bin/env bash
# The set-up of a fresh machine, for real: takes away one package of scripts/packages.txt that
# nothing else needs (xsettingsd unless named), runs scripts/install-deps, and checks that the
# package is back and that the script said it installed it. It changes the machine, so it runs only
# as root with CI set and otherwise says why it skips. The package is put back however the check
# ends. The throwaway desktop needs xsettingsd: run this before the tests that use one.
#
#   tests/scripts/fresh_install_test.sh [PACKAGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
package=${1:-xsettingsd}
skip() {
  echo "fresh install check skipped: $*"
  exit 0
}
fail() {
  echo "fresh install check failed: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; }

[[ -n "${CI:-}" ]] || skip "CI is not set, and the check removes $package from this machine"
(($(id -u) == 0)) || skip "it must run as root to remove and install $package"
sed 's/#.*//; s/[[:space:]]//g' "$root/scripts/packages.txt" | grep -qx -- "$package" ||
  fail "$package is not listed in scripts/packages.txt"
installed || fail "$package is not installed to begin with"
# Only the package itself may go, or the check would leave the machine poorer than it found it.
removed=$(apt-get -s remove -- "$package" | awk '/^Remv /{print $2}' | sort | tr '\n' ' ')
[[ "$removed" == "$package " ]] || fail "removing $package would also remove: ${removed/$package /}"

restore() {
  installed || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -- "$package" ||
    echo "fresh install check: could not install $package again" >&2
}
trap restore EXIT
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -- "$package" >/dev/null
installed && fail "$package is still installed after its removal"

status=0
output=$("$root/scripts/install-deps" 2>&1) || status=$?
printf '%s\n' "$output"
((status == 0)) || fail "scripts/install-deps ended with $status"
installed || fail "scripts/install-deps did not install $package again"
grep -qx -- "install-deps: installed $package" <<<"$output" ||
  fail "scripts/install-deps did not say that it installed $package"
echo "fresh install check: $package was removed and scripts/install-deps installed it again"
