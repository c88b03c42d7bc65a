#!/usr/bin/env bash
# Builds the packages of the build folder $1, then, in a mount, network and
# process namespace of its own, lays a copy-on-write layer over this machine's
# root and, inside it, does what an administrator does: installs the packages,
# runs HoraSrv as its unit says, asks it for a template with horalis-admin,
# reloads it, upgrades over itself and purges. Nothing reaches the real root.
set -euo pipefail

build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, an overlay mount, dpkg)"
command -v unshare >/dev/null && command -v dpkg >/dev/null && command -v cpack >/dev/null ||
    skip "needs unshare, dpkg and cpack"

work=$(mktemp -d /tmp/horalis-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== building the packages"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
ls "$work/debs"/*.deb

unshare --mount --net --pid --fork --propagation private \
    bash "$here/package_install_steps.sh" "$work"
