#!/usr/bin/env bash
# Follows the README from top to bottom as a reader does, on a fresh Debian
# 12 root made by debootstrap: every command block and every apt line of
# its prose, in order, in a clean clone of this checkout's main, as root
# or as a plain user whose PATH has no /usr/sbin and who puts sudo before
# each apt-get, as the README says (tests/fresh/readme_steps.py writes the
# steps). Each apt line must remove no package an earlier one installed.
# CI does not run it; run it as root.
#
#   tests/fresh/readme_on_fresh_debian.sh root|user [ROOT]   ROOT: default a new folder under /tmp
#   MIRROR=http://deb.debian.org/debian                      the mirror debootstrap uses
set -euo pipefail

who=${1:?root or user}
[ "$who" = root ] || [ "$who" = user ] || { echo "root or user, not $who" >&2; exit 2; }
checkout=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "readme_on_fresh_debian.sh needs python3" >&2; exit 2; }
# shellcheck source=tests/fresh/fresh_root.sh
. "$checkout/tests/fresh/fresh_root.sh"
fresh_root "${2:-}"

if [ "$who" = root ]; then
  home=/root
  as=()
  path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
else
  home=/home/reader
  # The reader's account and sudo, which the README takes for granted.
  chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends sudo >/dev/null &&
             useradd -m -s /bin/bash reader && echo "reader ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/reader'
  as=(--userspec=reader:reader)
  # Debian's PATH for a user: no sbin.
  path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
fi
git clone -q --branch main "$checkout" "$target$home/main"
python3 "$checkout/tests/fresh/readme_steps.py" "$checkout/README.md" "$who" >"$target$home/readme_steps.sh"
[ "$who" = root ] || chroot "$target" chown -R reader:reader "$home"

started=$(date +%s)
status=0
chroot "${as[@]}" "$target" /usr/bin/env -i HOME="$home" USER="$who" DEBIAN_FRONTEND=noninteractive \
  "${extra_env[@]}" PATH="$path" bash "$home/readme_steps.sh" </dev/null || status=$?
echo "the README on a fresh Debian 12 as $who: exit status $status after $(($(date +%s) - started)) s"
exit "$status"
