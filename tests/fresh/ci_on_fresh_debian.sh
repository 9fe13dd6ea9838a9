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
for tool in debootstrap git chroot mount; do
  command -v "$tool" >/dev/null || { echo "ci_on_fresh_debian.sh needs $tool" >&2; exit 2; }
done
target=${1:-$(mktemp -d)/bookworm}
mirror=${MIRROR:-http://deb.debian.org/debian}

mkdir -p "$(dirname "$target")"
started=$(date +%s)
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
  { tail -n 20 "$target.debootstrap.log" >&2; exit 1; }
echo "debootstrap: $(($(date +%s) - started)) s"

# What the programs inside need of the system: processes, devices, shared
# memory (chromium), the host's name lookup for apt.
mounted=()
# shellcheck disable=SC2317  # called by the trap
unmount() {
  for ((k = ${#mounted[@]} - 1; k >= 0; k--)); do umount -l "${mounted[k]}" 2>/dev/null || true; done
}
trap unmount EXIT
for place in proc sys dev dev/pts dev/shm; do
  mkdir -p "$target/$place"
  mount --bind "/$place" "$target/$place"
  mounted+=("$target/$place")
done
cp /etc/resolv.conf "$target/etc/resolv.conf"
# The host's own certificate authorities (those of a proxy the host's
# downloads pass through, say) go into the root as well, for apt's
# ca-certificates and for npm: without them npm fails where the host's works.
extra_env=()
mkdir -p "$target/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/" 2>/dev/null || true
if [ -f "${NODE_EXTRA_CA_CERTS:-}" ]; then
  cp "$NODE_EXTRA_CA_CERTS" "$target/usr/local/share/ca-certificates/node-extra.crt"
  extra_env+=(NODE_EXTRA_CA_CERTS=/usr/local/share/ca-certificates/node-extra.crt)
fi

git clone -q --branch main "$checkout" "$target/root/main"
started=$(date +%s)
status=0
chroot "$target" /usr/bin/env -i CI=true HOME=/root LANG=C.UTF-8 "${extra_env[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/main && bash .ci/run' </dev/null || status=$?
echo ".ci/run on a fresh Debian 12: exit status $status after $(($(date +%s) - started)) s"
exit "$status"
