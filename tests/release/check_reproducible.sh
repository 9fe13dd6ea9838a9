#!/usr/bin/env bash
# Builds every artefact twice, from two clones of the commit at paths of
# different lengths, some seconds apart: the Linux programs and their
# tarballs and .debs (x86-64 and arm64), the Windows programs and their zip,
# the DOS programs and their zips, and the page. Each must be byte for byte
# the same in both: nothing in them may depend on where, when or by whom
# they were built (times come from the commit, SOURCE_DATE_EPOCH). Needs
# what the release, aarch64, mingw, dos and web presets need.
#
#   tests/release/check_reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artefacts=(release/mkvesa800e release/mkvesa800v release/mkvesa800-*-Linux-x86_64.tar.gz release/mkvesa800_*_amd64.deb
           aarch64/mkvesa800e aarch64/mkvesa800v aarch64/mkvesa800-*-Linux-aarch64.tar.gz aarch64/mkvesa800_*_arm64.deb
           mingw/mkvesa800e.exe mingw/mkvesa800v.exe mingw/mkvesa800-*-Windows-x86_64.zip
           dos/MKVESA8E.COM dos/MKVESA8V.COM dos/mkvesa800-*-DOS.zip dos/mkvesa8.zip
           web/mkvesa800.html)

# The arm64 build without its suite, which check_release.sh runs.
build_all() {  # clone
  cd "$1"
  for preset in release mingw dos web; do
    cmake --workflow --preset "$preset" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; return 1; }
  done
  { cmake --preset aarch64 && cmake --build --preset aarch64 && cpack --preset aarch64; } >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; return 1; }
}

# Both clones of the commit checked out now, whatever is committed meanwhile.
commit=$(git -C "$root" rev-parse HEAD)
clones=("$work/one" "$work/a/folder/of/another/length/two")
for clone in "${clones[@]}"; do
  mkdir -p "$(dirname "$clone")"
  git clone -q "$root" "$clone"
  git -C "$clone" checkout -q "$commit"
  (build_all "$clone")
  # The second build starts in another second at least.
  sleep 2
done

for pattern in "${artefacts[@]}"; do
  # shellcheck disable=SC2206  # each pattern names one file
  found=(${clones[0]}/build/$pattern)
  [ -f "${found[0]}" ] || { fail "no artefact $pattern was built"; continue; }
  file=${found[0]#"${clones[0]}"/build/}
  if cmp -s "${clones[0]}/build/$file" "${clones[1]}/build/$file"; then
    echo "the same from both clones: $file"
  else
    fail "$file differs between the two builds"
  fi
done
echo "${#artefacts[@]} artefacts built twice, $failures differences"
[ "$failures" -eq 0 ]
