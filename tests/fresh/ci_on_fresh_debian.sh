#!/usr/bin/env bash
# Runs .ci/run as CI's machine does: on a fresh Debian 12 root made by
# debootstrap (minbase, so nothing beyond what .ci/run installs), in a clean
# clone of this checkout's main, with CI=true and no input. CI does not run
# it; run it as root before trusting .ci/run's package list.
#
#   tests/fresh/ci_on_fresh_debian.sh [ROOT]    default: a new folder under /tmp
#   MIRROR=http://deb.debian.org/debian         the mirror debootstrap uses
set -euo pipefail

checkout=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/fresh/fresh_root.sh
. "$checkout/tests/fresh/fresh_root.sh"
fresh_root "${1:-}"

git clone -q --branch main "$checkout" "$target/root/main"
started=$(date +%s)
status=0
chroot "$target" /usr/bin/env -i CI=true HOME=/root "${extra_env[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/main && bash .ci/run' </dev/null || status=$?
echo ".ci/run on a fresh Debian 12: exit status $status after $(($(date +%s) - started)) s"
exit "$status"
