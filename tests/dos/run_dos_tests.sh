#!/usr/bin/env bash
# Runs the DOS programs in DOSBox over a table of cases, in one DOSBox start,
# and compares each run with the same case run by the host program: every
# output file byte for byte, standard output, standard error and both in
# one (with CR LF line ends, as DOS writes text), and the ERRORLEVEL.
# Ctrl-C is not among the cases: DOSBox calls no program's Ctrl-C handler
# for a Ctrl-C put in the keyboard buffer (INT 16h function 05h, with BREAK
# ON or OFF; tried), so the ERRORLEVEL 1 it ends a run with cannot be seen
# here.
#
# Standard error is caught by CAPTURE.COM, since the DOS shell cannot
# redirect it. A full disk is real: small FAT floppy images made with
# mtools, mounted in DOSBox. A read-only target is a read-only file on the
# host, in a DOSBox of its own run as a user the file's mode binds; DOSBox
# ignores the DOS read-only attribute on its disk images.
#
#   tests/dos/run_dos_tests.sh [DOS_BUILD] [HOST_BUILD]   default: build/dos build/default
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"
dos_build=${1:-$root/build/dos}
host_build=${2:-$root/build/default}
[ -f "$dos_build/MKVESA8E.COM" ] || { echo "run_dos_tests.sh needs $dos_build: run cmake --workflow --preset dos first" >&2; exit 2; }
[ -x "$host_build/mkvesa800e" ] || { echo "run_dos_tests.sh needs $host_build: run cmake --workflow --preset test first" >&2; exit 2; }
dos_build=$(cd "$dos_build" && pwd)
host_build=$(cd "$host_build" && pwd)
for tool in dosbox mformat mcopy mattrib mdir; do
  command -v "$tool" >/dev/null || { echo "run_dos_tests.sh needs $tool (dosbox, mtools)" >&2; exit 2; }
done

work=$(mktemp -d)
# KEEP=1 keeps the folders of the run for a look.
if [ -n "${KEEP:-}" ]; then
  echo "cases in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
drive=$work/c
expected=$work/expected
mkdir -p "$drive" "$expected"
cp "$dos_build"/MKVESA8E.COM "$dos_build"/MKVESA8V.COM "$dos_build"/CAPTURE.COM "$dos_build"/HOLE.COM "$drive/"
"$host_build/tests/make-sample-set" --planted "$work/planted"

# name  program  arrangement (run in the case folder, which starts as a copy of the sample set)
cases=(
  "PLANTE  e  planted"
  "PLANTV  v  planted"
  "SAMPLE  e  :"
  "SAMPLV  v  :"
  "NOSRCE  e  rm egahires.drv"
  "NOSRCV  v  rm ibmps250.drv"
  "NOGRBE  e  rm egahires.grb"
  "NOGRBV  v  rm egahires.grb"
  "NOLGOE  e  rm cga.lgo"
  "BIGE    e  head -c 40001 /dev/zero >egahires.drv"
  "BIGV    v  head -c 65000 /dev/zero >ibmps250.drv"
  "FULLV   v  head -c 40000 /dev/zero >>ibmps250.drv && truncate -s 40000 ibmps250.drv"
  "EMPTYE  e  : >egahires.drv"
  "STALEE  e  stale"
  "UPPERV  v  upper"
)

planted() { cp "$work/planted/egahires.drv" "$work/planted/ibmps250.drv" .; }
stale() { for ext in drv grb lgo; do head -c 50000 /dev/zero | tr '\0' x >"vesa800e.$ext"; done; }
upper() { for f in *; do mv "$f" "${f^^}"; done; }

# Batch lines that keep the ERRORLEVEL of the command before them in FILE:
# 0, 1, or X when CAPTURE.COM itself failed (2 and up). LABEL keeps the
# jump labels of each use apart; DOS reads eight characters of a label.
record_errorlevel() {  # label file
  printf 'IF ERRORLEVEL 2 GOTO X%s\r\nIF ERRORLEVEL 1 GOTO F%s\r\nECHO 0>%s\r\nGOTO N%s\r\n' "$1" "$1" "$2" "$1"
  printf ':X%s\r\nECHO X>%s\r\nGOTO N%s\r\n:F%s\r\nECHO 1>%s\r\n:N%s\r\n' "$1" "$2" "$1" "$1" "$2" "$1"
}

batch=$drive/RUNALL.BAT
printf '@ECHO OFF\r\n' >"$batch"
for row in "${cases[@]}"; do
  read -r name letter arrangement <<<"$row"
  for mode in E B; do
    folder=$drive/$name.$mode
    mkdir "$folder"
    cp "$root"/sample/* "$folder/"
    (cd "$folder" && eval "$arrangement")
  done
  cp -r "$drive/$name.E" "$expected/$name"
  program=$host_build/mkvesa800$letter
  status=0
  (cd "$expected/$name" && "$program" >"../$name.out" 2>"../$name.err") || status=$?
  echo "$status" >"$expected/$name.status"
  rm -rf "$expected/$name.both" && cp -r "$drive/$name.B" "$expected/$name.both"
  (cd "$expected/$name.both" && "$program" >"../$name.both.txt" 2>&1) || true
  for mode in E B; do
    printf 'CD \\%s.%s\r\n' "$name" "$mode" >>"$batch"
    if [ $mode = E ]; then
      printf 'C:\\CAPTURE.COM E ERR.TXT C:\\MKVESA8%s.COM > OUT.TXT\r\n' "${letter^^}" >>"$batch"
    else
      printf 'C:\\CAPTURE.COM B BOTH.TXT C:\\MKVESA8%s.COM\r\n' "${letter^^}" >>"$batch"
    fi
    record_errorlevel "$name$mode" RC.TXT >>"$batch"
  done
done
# On disk images: name, drive, what the image holds, and the expected
# ERRORLEVEL and standard error; standard output is that of SAMPLE.
images=(
  "FULLD D full:10240 1 Could not write to VESA800E.DRV."
  "FULLG E full:34816 1 Could not write to vesa800e.grb"
)
free_bytes() { mdir -i "$1" :: | sed -n 's/ bytes free//p' | tr -dc 0-9; }
for row in "${images[@]}"; do
  read -r name letter holds _ <<<"$row"
  image=$work/$name.img
  mformat -C -f 360 -i "$image" ::
  mcopy -i "$image" "$root/sample/egahires.drv" "$root/sample/egahires.grb" "$root/sample/cga.lgo" ::
  case $holds in
    full:*)
      head -c $(($(free_bytes "$image") - ${holds#full:})) /dev/zero >"$work/FILLER"
      mcopy -i "$image" "$work/FILLER" ::
      ;;
  esac
  {
    printf 'IMGMOUNT %s %s -t floppy\r\n%s:\r\n' "$letter" "$image" "$letter"
    printf 'C:\\CAPTURE.COM E C:\\%s.ERR C:\\MKVESA8E.COM > C:\\%s.OUT\r\n' "$name" "$name"
    record_errorlevel "$name" "C:\\$name.RC"
    printf 'C:\r\n'
  } >>"$batch"
done
# Given less than its 64 KB, a program refuses before it touches memory
# beyond its block; HOLE.COM checks the block above the hole is intact.
holes=(20 30 40 50 62 64 100)
for kilobytes in "${holes[@]}"; do
  mkdir "$drive/HOLE$kilobytes"
  cp "$root"/sample/* "$drive/HOLE$kilobytes/"
  {
    printf 'CD \\HOLE%s\r\n' "$kilobytes"
    printf 'C:\\HOLE.COM %s ERR.TXT C:\\MKVESA8E.COM > OUT.TXT\r\n' "$kilobytes"
    record_errorlevel "H$kilobytes" RC.TXT
  } >>"$batch"
done
printf 'CD \\\r\nEXIT\r\n' >>"$batch"

cat >"$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
# A whole batch takes seconds. A program that writes beyond its memory can
# hang DOSBox, which ignores SIGTERM: it is killed, and the batch's results
# are missing, which fails the test.
dosbox_run() {  # drive batch [as-user...]
  local folder=$1 batch=$2
  shift 2
  dosbox_headless 60 "$@" -- -conf "$work/dosbox.conf" -c "mount c $folder" -c "c:" -c "$batch" >>"$work/dosbox.log" 2>&1
}
dosbox_run "$drive" RUNALL.BAT

readonly_drive=$work/readonly
mkdir "$readonly_drive"
cp "$root"/sample/* "$dos_build"/MKVESA8E.COM "$dos_build"/CAPTURE.COM "$readonly_drive/"
head -c 100 /dev/zero >"$readonly_drive/vesa800e.drv"
chmod 444 "$readonly_drive/vesa800e.drv"
chmod 777 "$work" "$readonly_drive"
{
  printf 'C:\\CAPTURE.COM E ERR.TXT C:\\MKVESA8E.COM > OUT.TXT\r\n'
  record_errorlevel ROTGT RC.TXT
  printf 'EXIT\r\n'
} >"$readonly_drive/RUN.BAT"
# Root writes any file; a user bound by the mode does not.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
dosbox_run "$readonly_drive" RUN.BAT "${as_user[@]}"

crlf() { sed 's/$/\r/' "$1"; }
# The file of this name in a folder, whatever its case: DOS makes names upper case.
find_ci() { find "$1" -maxdepth 1 -iname "$2" -print -quit; }

for row in "${cases[@]}"; do
  read -r name letter _ <<<"$row"
  base=vesa800$letter
  for mode in E B; do
    folder=$drive/$name.$mode
    what="$name ($mode)"
    rc=$(head -c 1 "$(find_ci "$folder" RC.TXT)" 2>/dev/null || echo "?")
    [ "$rc" = "$(cat "$expected/$name.status")" ] || fail "$what: ERRORLEVEL $rc, expected $(cat "$expected/$name.status")"
    if [ $mode = E ]; then
      cmp -s <(crlf "$expected/$name.out") "$(find_ci "$folder" OUT.TXT)" || fail "$what: standard output differs"
      cmp -s <(crlf "$expected/$name.err") "$(find_ci "$folder" ERR.TXT)" || fail "$what: standard error differs"
      reference=$expected/$name
    else
      cmp -s <(crlf "$expected/$name.both.txt") "$(find_ci "$folder" BOTH.TXT)" || fail "$what: the shared stream differs"
      reference=$expected/$name.both
    fi
    for file in egahires.drv ibmps250.drv egahires.grb cga.lgo $base.drv $base.grb $base.lgo; do
      want=$(find_ci "$reference" "$file")
      got=$(find_ci "$folder" "$file")
      if [ -z "$want" ]; then
        [ -z "$got" ] || fail "$what: wrote $file, which the host program does not"
      elif [ -z "$got" ]; then
        fail "$what: $file missing"
      else
        cmp -s "$want" "$got" || fail "$what: $file differs"
      fi
    done
  done
  printf '%-7s mkvesa800%s: ERRORLEVEL %s, %s\n' "$name" "$letter" "$(cat "$expected/$name.status")" \
    "$(head -n 1 "$expected/$name.err" 2>/dev/null | tr -d '\n' || true)"
done

for row in "${images[@]}"; do
  read -r name _ holds status message <<<"$row"
  image=$work/$name.img
  rc=$(head -c 1 "$(find_ci "$drive" "$name.RC")" 2>/dev/null || echo "?")
  [ "$rc" = "$status" ] || fail "$name: ERRORLEVEL $rc, expected $status"
  cmp -s <(crlf "$expected/SAMPLE.out") "$(find_ci "$drive" "$name.OUT")" || fail "$name: standard output differs"
  cmp -s <(printf '%s\r\n' "$message") "$(find_ci "$drive" "$name.ERR")" || fail "$name: standard error differs"
  mkdir "$work/$name.files"
  mcopy -n -i "$image" '::*.*' "$work/$name.files/"
  for file in egahires.drv egahires.grb cga.lgo; do
    cmp -s "$root/sample/$file" "$(find_ci "$work/$name.files" "$file")" || fail "$name: $file changed"
  done
  if [ "$name" = FULLG ]; then
    cmp -s "$expected/SAMPLE/vesa800e.drv" "$(find_ci "$work/$name.files" vesa800e.drv)" ||
      fail "$name: VESA800E.DRV is not whole"
  fi
  printf '%-7s mkvesa800e on a %s disk: ERRORLEVEL %s, %s\n' "$name" "$holds" "$status" "$message"
done

for kilobytes in "${holes[@]}"; do
  folder=$drive/HOLE$kilobytes
  rc=$(head -c 1 "$(find_ci "$folder" RC.TXT)" 2>/dev/null || echo "?")
  if [ "$kilobytes" -lt 64 ]; then
    [ "$rc" = 1 ] || fail "a hole of $kilobytes KB: ERRORLEVEL $rc, expected 1 (X: memory beyond it changed)"
    cmp -s <(printf 'Not enough memory: 64 KB needed.\r\n') "$(find_ci "$folder" ERR.TXT)" ||
      fail "a hole of $kilobytes KB: standard error differs"
    [ ! -s "$(find_ci "$folder" OUT.TXT)" ] || fail "a hole of $kilobytes KB: printed a report"
    [ -z "$(find_ci "$folder" vesa800e.drv)" ] || fail "a hole of $kilobytes KB: wrote VESA800E.DRV"
  else
    [ "$rc" = 0 ] || fail "a hole of $kilobytes KB: ERRORLEVEL $rc, expected 0 (X: memory beyond it changed)"
    for file in vesa800e.drv vesa800e.grb vesa800e.lgo; do
      cmp -s "$expected/SAMPLE/$file" "$(find_ci "$folder" "$file")" || fail "a hole of $kilobytes KB: $file differs"
    done
  fi
done
echo "HOLE    mkvesa800e in holes of ${holes[*]} KB: below 64, Not enough memory: 64 KB needed."

rc=$(head -c 1 "$(find_ci "$readonly_drive" RC.TXT)" 2>/dev/null || echo "?")
[ "$rc" = 1 ] || fail "read-only target: ERRORLEVEL $rc, expected 1"
cmp -s <(crlf "$expected/SAMPLE.out") "$(find_ci "$readonly_drive" OUT.TXT)" ||
  fail "read-only target: standard output differs"
cmp -s <(printf 'Cannot open VESA800E.DRV for write.\r\n') "$(find_ci "$readonly_drive" ERR.TXT)" ||
  fail "read-only target: standard error differs"
cmp -s <(head -c 100 /dev/zero) "$readonly_drive/vesa800e.drv" || fail "read-only target: changed"
echo "ROTGT   mkvesa800e on a read-only target: ERRORLEVEL 1, Cannot open VESA800E.DRV for write."

echo "$((${#cases[@]} + ${#images[@]} + 2)) result lines above: ${#cases[@]} cases, each run twice in DOSBox;" \
  "${#images[@]} on disk images; ${#holes[@]} holes in memory, on one line; 1 read-only target: $failures failures"
[ "$failures" -eq 0 ]
