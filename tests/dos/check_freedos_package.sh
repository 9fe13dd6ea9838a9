#!/usr/bin/env bash
# Checks the FreeDOS package: its layout, 8.3 names and deflated entries,
# the LSM's fields, CR LF text, the sources inside; then unpacks it and
# runs BIN\MKVESA8E.COM from it in DOSBox on the sample set, whose outputs
# must be byte for byte those of the host build.
#
#   tests/dos/check_freedos_package.sh [DOS_BUILD [HOST_BUILD]]   default: build/dos build/default
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"
dos_build=${1:-$root/build/dos}
host_build=${2:-$root/build/default}
package=$dos_build/mkvesa8.zip
for tool in dosbox unzip; do
  command -v "$tool" >/dev/null || { echo "check_freedos_package.sh needs $tool" >&2; exit 2; }
done
[ -f "$package" ] || { echo "no $package: run cmake --workflow --preset dos first" >&2; exit 2; }
[ -x "$host_build/mkvesa800e" ] || { echo "no $host_build/mkvesa800e: run cmake --workflow --preset test first" >&2; exit 2; }
# The run below changes folders: both builds by absolute paths.
dos_build=$(cd "$dos_build" && pwd)
host_build=$(cd "$host_build" && pwd)
package=$dos_build/mkvesa8.zip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected="APPINFO/MKVESA8.LSM
BIN/MKVESA8E.COM
BIN/MKVESA8V.COM
DOC/MKVESA8/LICENSE.TXT
DOC/MKVESA8/MKVESA8E.TXT
DOC/MKVESA8/MKVESA8V.TXT
DOC/MKVESA8/README.TXT
SOURCE/MKVESA8/SOURCES.ZIP"
files=$(unzip -Z1 "$package" | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the package holds $(echo "$files" | tr '\n' ' ')"
while read -r name; do
  IFS=/ read -ra parts <<<"${name%/}"
  for part in "${parts[@]}"; do
    [[ $part =~ ^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$ ]] || fail "$name is not 8.3 throughout"
  done
done < <(unzip -Z1 "$package")
while read -r length method name; do
  [ "$length" -eq 0 ] || [ "$method" = Defl:N ] || fail "$name is stored $method, not deflated"
done < <(unzip -v "$package" | awk '$2 ~ /^(Stored|Defl:|Shrunk|Reduced|Implode|BZip|LZMA)/ { print $1, $2, $8 }')

unzip -q "$package" -d "$work/package"
lsm=$work/package/APPINFO/MKVESA8.LSM
[ "$(head -n 1 "$lsm")" = $'Begin3\r' ] || fail "the LSM does not begin with Begin3"
[ "$(tail -n 1 "$lsm")" = $'End\r' ] || fail "the LSM does not end with End"
for field in Title Version Entered-date Description Keywords Author Maintained-by Platforms Copying-policy; do
  grep -Eq "^$field: +[^ ]" "$lsm" || fail "the LSM has no $field"
done
version=$(sed -n 's/^project(mkvesa800 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
grep -q "^Version: *$version"$'\r$' "$lsm" || fail "the LSM's version is not $version"
for text in "$lsm" "$work"/package/DOC/MKVESA8/*.TXT; do
  [ -s "$text" ] || fail "$text is empty"
  if grep -q $'[^\r]$' "$text" || grep -q $'^$' "$text"; then fail "$(basename "$text") has a line without CR LF"; fi
done
unzip -tq "$work/package/SOURCE/MKVESA8/SOURCES.ZIP" >/dev/null || fail "SOURCES.ZIP does not unpack"
sources=$(unzip -Z1 "$work/package/SOURCE/MKVESA8/SOURCES.ZIP")
for source in CMakeLists.txt engine/conversion.cpp variants/ega_variant.h platform/dos/files.cpp; do
  grep -qx "$source" <<<"$sources" || fail "SOURCES.ZIP lacks $source"
done

# The program as the package installs it, run on the sample set.
mkdir "$work/package/SET" "$work/host"
cp "$root"/sample/* "$work/package/SET/"
cp "$root"/sample/* "$work/host/"
(cd "$work/host" && "$host_build/mkvesa800e" >/dev/null 2>&1)
# DOSBox opens a line's redirection even where IF skips its command, so
# the status goes out on lines of its own.
printf '%s\r\n' '@ECHO OFF' 'CD SET' '..\BIN\MKVESA8E.COM > REPORT.TXT' 'IF ERRORLEVEL 1 GOTO FAILED' \
  'ECHO 0> ..\STATUS.TXT' 'GOTO DONE' ':FAILED' 'ECHO 1> ..\STATUS.TXT' ':DONE' 'CD ..' 'EXIT' >"$work/package/RUN.BAT"
dosbox_headless 60 -- -c "mount c $work/package" -c "c:" -c "RUN.BAT" >"$work/dosbox.log" 2>&1 || true
[ "$(tr -d '\r\n ' <"$work/package/STATUS.TXT" 2>/dev/null)" = 0 ] || fail "BIN\\MKVESA8E.COM from the package ended with an error: $(cat "$work/package/SET/REPORT.TXT")"
for output in vesa800e.drv vesa800e.grb vesa800e.lgo; do
  dos_name=$(find "$work/package/SET" -maxdepth 1 -iname "$output" | head -n 1)
  if [ -z "$dos_name" ] || ! cmp -s "$dos_name" "$work/host/$output"; then
    fail "$output from the package's program differs from the host build's"
  fi
done

if [ "$failures" -eq 0 ]; then
  echo "mkvesa8.zip: FreeDOS layout, 8.3 names, deflated, LSM fields, CR LF text; BIN\\MKVESA8E.COM from it converts the sample set"
fi
[ "$failures" -eq 0 ]
