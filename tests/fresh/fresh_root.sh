# shellcheck shell=bash
# A fresh Debian 12 root for the scripts beside this file, sourced by them:
# made by debootstrap (minbase, so nothing beyond what is installed in it
# later), with the host's processes, devices and name lookup, and the
# host's own certificate authorities (those of a proxy the host's
# downloads pass through, say), for apt's ca-certificates and for npm.
# Sets `target` and `extra_env`; unmounts at exit.
#   fresh_root ROOT_OR_EMPTY
fresh_root() {
  for tool in debootstrap git chroot mount; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0") needs $tool" >&2; exit 2; }
  done
  target=${1:-$(mktemp -d)/bookworm}
  local mirror=${MIRROR:-http://deb.debian.org/debian} started
  mkdir -p "$(dirname "$target")"
  started=$(date +%s)
  debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
    { tail -n 20 "$target.debootstrap.log" >&2; exit 1; }
  echo "debootstrap: $(($(date +%s) - started)) s"
  mounted=()
  trap unmount_root EXIT
  for place in proc sys dev dev/pts dev/shm; do
    mkdir -p "$target/$place"
    mount --bind "/$place" "$target/$place"
    mounted+=("$target/$place")
  done
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  extra_env=()
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/" 2>/dev/null || true
  if [ -f "${NODE_EXTRA_CA_CERTS:-}" ]; then
    cp "$NODE_EXTRA_CA_CERTS" "$target/usr/local/share/ca-certificates/node-extra.crt"
    extra_env+=(NODE_EXTRA_CA_CERTS=/usr/local/share/ca-certificates/node-extra.crt)
  fi
}

# shellcheck disable=SC2317  # called by the trap
unmount_root() {
  for ((k = ${#mounted[@]} - 1; k >= 0; k--)); do umount -l "${mounted[k]}" 2>/dev/null || true; done
}
