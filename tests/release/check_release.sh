#!/usr/bin/env bash
# Builds the release archives for Linux and Windows and checks what users
# get: programs that need no runtime beside them, an install that works
# from a temporary prefix, archives that hold programs, man pages, README
# and licence, the arm64 build passing the suite under qemu-user, and the
# Windows programs passing the end-to-end tests under wine. Needs the
# default build's tests (build/default), qemu-user-static and
# g++-aarch64-linux-gnu.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tests/lib.sh
. tests/lib.sh

work=$(mktemp -d)
# wine's own processes may still write into its prefix for a moment after
# the last program ends: the removal waits for them once.
trap 'rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }' EXIT
# What both programs write on the sample set.
outputs=(vesa800e.drv vesa800e.grb vesa800e.lgo vesa800v.drv vesa800v.grb vesa800v.lgo)

# The tarball and the .deb of a Linux build: what each holds, lintian's word.
check_linux_archives() {
  local build=$1 processor=$2 architecture=$3 archive listing file deb
  archive=$(ls "$build"/mkvesa800-*-Linux-"$processor".tar.gz)
  listing=$(cmake -E tar tf "$archive")
  for file in bin/mkvesa800e bin/mkvesa800v share/man/man1/mkvesa800e.1.gz share/man/man1/mkvesa800v.1.gz README.md LICENSE; do
    grep -q "/$file\$" <<<"$listing" || { echo "$archive lacks $file" >&2; exit 1; }
  done
  if grep -q lintian <<<"$listing"; then echo "$archive holds lintian's overrides, which only the .deb needs" >&2; exit 1; fi
  echo "$archive holds the programs, man pages, README and licence"
  deb=$(ls "$build"/mkvesa800_*_"$architecture".deb)
  if command -v lintian >/dev/null; then
    # lintian warns on every run as root, which CI is; that line says nothing of the package.
    lintian --fail-on error,warning "$deb" 2>&1 | { grep -vx 'running with root privileges is not recommended!' || true; }
    echo "$deb: lintian shows no errors or warnings"
  fi
}

# Programs that need no shared library: they run on any Linux of their processor.
check_static() {
  local build=$1 program
  for program in mkvesa800e mkvesa800v; do
    if readelf -d "$build/$program" | grep -q NEEDED; then
      readelf -d "$build/$program"
      echo "$program needs shared libraries" >&2
      exit 1
    fi
    echo "$build/$program: no shared library needed"
  done
}

echo "--- Linux release"
cmake --workflow --preset release
check_static build/release

cmake --install build/release --prefix "$work/prefix"
for file in bin/mkvesa800e bin/mkvesa800v share/man/man1/mkvesa800e.1.gz share/man/man1/mkvesa800v.1.gz \
            share/doc/mkvesa800/README.md share/doc/mkvesa800/LICENSE; do
  test -f "$work/prefix/$file" || { echo "install lacks $file" >&2; exit 1; }
done
if command -v groff >/dev/null; then
  for page in "$work"/prefix/share/man/man1/*.1.gz; do gzip -dc "$page" | groff -man -Tutf8 -ww -z; done
fi
mkdir "$work/run"
cp sample/* "$work/run/"
(cd "$work/run" && "$work/prefix/bin/mkvesa800e" && "$work/prefix/bin/mkvesa800v") >"$work/installed.log"
tail -n 2 "$work/installed.log"
for file in "${outputs[@]}"; do
  test -f "$work/run/$file" || { echo "the installed programs did not write $file" >&2; exit 1; }
done

echo "--- Debian package"
check_linux_archives build/release x86_64 amd64
deb=$(ls build/release/mkvesa800_*_amd64.deb)
if command -v dpkg >/dev/null && [ "$(id -u)" -eq 0 ]; then
  dpkg -i "$deb" >/dev/null
  mkdir "$work/deb-run"
  cp sample/* "$work/deb-run/"
  (cd "$work/deb-run" && /usr/bin/mkvesa800e && /usr/bin/mkvesa800v) >"$work/deb.log"
  for file in "${outputs[@]}"; do
    cmp -s "$work/deb-run/$file" "$work/run/$file" || { echo "the installed package wrote $file wrong" >&2; exit 1; }
  done
  man -w mkvesa800e >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || { echo "man cannot find mkvesa800e" >&2; exit 1; }
  dpkg -r mkvesa800 >/dev/null
  [ ! -e /usr/bin/mkvesa800e ] || { echo "dpkg -r left /usr/bin/mkvesa800e" >&2; exit 1; }
  echo "$deb installs, converts the sample set as the tarball does, and removes cleanly"
else
  # dpkg -i needs root: said, and counted as the check's one skip.
  echo "SKIPPED: $deb not installed and run: that needs root (dpkg), and this is $(id -un)"
fi

echo "--- Linux arm64 release, its tests under qemu-user"
cmake --workflow --preset aarch64
check_static build/aarch64
check_linux_archives build/aarch64 aarch64 arm64
mkdir "$work/arm64-run"
cp sample/* "$work/arm64-run/"
arm64=$PWD/build/aarch64
(cd "$work/arm64-run" && qemu-aarch64-static "$arm64/mkvesa800e" && qemu-aarch64-static "$arm64/mkvesa800v") >/dev/null
for file in "${outputs[@]}"; do
  cmp -s "$work/arm64-run/$file" "$work/run/$file" || { echo "the arm64 programs wrote $file otherwise" >&2; exit 1; }
done
echo "the arm64 programs convert the sample set byte for byte as the x86-64 ones do"

echo "--- Windows release"
cmake --workflow --preset mingw
for program in mkvesa800e mkvesa800v; do
  dlls=$(x86_64-w64-mingw32-objdump -p "build/mingw/$program.exe" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')
  echo "$program.exe imports: $dlls"
  for dll in $dlls; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll) ;;
      *) echo "$program.exe needs $dll beside it" >&2; exit 1 ;;
    esac
  done
done
archive=$(ls "$PWD"/build/mingw/mkvesa800-*-Windows-x86_64.zip)
listing=$(cmake -E tar tf "$archive")
for file in mkvesa800e.exe mkvesa800v.exe man/mkvesa800e.1 man/mkvesa800v.1 man/mkvesa800e.1.txt \
            man/mkvesa800v.1.txt README.txt LICENSE.txt; do
  grep -q "/$file\$" <<<"$listing" || { echo "$archive lacks $file" >&2; exit 1; }
done
# A Windows user reads the texts in Notepad: every line ends in CR LF.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$archive")
for text in README.txt LICENSE.txt man/mkvesa800e.1.txt man/mkvesa800v.1.txt; do
  file=$(find "$work/zip" -path "*/$text")
  if grep -q $'[^\r]$' "$file" || ! grep -q $'\r$' "$file"; then
    echo "$text in $archive has lines not ending in CR LF" >&2
    exit 1
  fi
done
# The README is a Windows user's: how to run the programs, not how to build them.
readme=$(find "$work/zip" -path "*/README.txt")
if ! grep -q "double-click" "$readme" || grep -q "apt-get" "$readme"; then
  echo "README.txt in $archive is not the Windows user's README" >&2
  exit 1
fi
echo "$archive holds the programs, man pages as troff and as text, README and licence in CR LF"

wine_prefix
status=0
ctest --preset wine || status=$?
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
exit "$status"
