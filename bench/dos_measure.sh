#!/usr/bin/env bash
# Times the DOS programs in DOSBox at a fixed 3000 cycles per millisecond
# (about a 386SX at 16 MHz) on the sample set, on a 40,000-byte driver
# that holds every pattern and on a 40,000-byte driver made of nothing but
# the pairs of bytes that patterns start with, against FLOOR.COM: the same
# reads, writes and report lines through the same DOS door, and nothing
# else (FLOORP.COM, with the last driver's 739 lines). DOSBox paces a
# fixed cycle count to real time, so each figure is the wall time of a
# DOSBox that runs the command RUNS times, less that of one that runs
# nothing, over RUNS. (DOSBox's COPY is built into the emulator and costs
# no emulated time, so it is no yardstick.)
#
#   bench/dos_measure.sh [DOS_BUILD [HOST_BUILD]]     default: build/dos build/default
#
# Needs dosbox, the DOS build (cmake --workflow --preset dos) and the host
# build's make-sample-set (cmake --workflow --preset test).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"
dos_build=${1:-$root/build/dos}
host_build=${2:-$root/build/default}
runs=${RUNS:-10}
command -v dosbox >/dev/null || { echo "dos_measure.sh needs dosbox" >&2; exit 2; }
[ -f "$dos_build/FLOOR.COM" ] || { echo "dos_measure.sh needs the DOS build: cmake --workflow --preset dos" >&2; exit 2; }
[ -x "$host_build/tests/make-sample-set" ] || { echo "dos_measure.sh needs $host_build/tests/make-sample-set: cmake --workflow --preset test" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/SAMPLE" "$work/FULL" "$work/PAIRS"
cp "$root"/sample/* "$work/SAMPLE/"
cp "$root"/sample/* "$work/FULL/"
# The sample drivers hold every pattern of their program among random
# filler; the full ones are the same, with more filler to 40,000 bytes, and
# write the same report.
for driver in egahires.drv ibmps250.drv; do
  cat "$root/sample/$driver" "$root/sample/egahires.grb" "$root/sample/cga.lgo" | head -c 40000 >"$work/FULL/$driver"
done
# The first bytes' pairs: nearly every offset starts a pattern, and the
# report has some 700 lines.
"$host_build/tests/make-sample-set" --first-bytes "$work/PAIRS"
cp "$dos_build"/MKVESA8E.COM "$dos_build"/MKVESA8V.COM "$dos_build"/FLOOR.COM "$dos_build"/FLOORP.COM "$work/"
cat >"$work/dosbox.conf" <<'CONF'
[cpu]
core=normal
cycles=fixed 3000
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF

seconds_for() {  # folder, batch line run $runs times in it; prints the wall time in seconds
  {
    printf '@ECHO OFF\r\nCD %s\r\n' "$1"
    for _ in $(seq "$runs"); do printf '%s\r\n' "$2"; done
    printf 'EXIT\r\n'
  } >"$work/RUN.BAT"
  local start end
  start=$(date +%s.%N)
  dosbox_headless 600 -- -conf "$work/dosbox.conf" -c "mount c $work" -c "c:" -c "RUN.BAT" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

idle=$(seconds_for SAMPLE "REM")
per_run() { awk -v t="$1" -v i="$idle" -v n="$runs" 'BEGIN { printf "%.3f", (t - i) / n }'; }
floor=$(per_run "$(seconds_for SAMPLE "..\\FLOOR.COM > NUL")")
pairs_floor=$(per_run "$(seconds_for PAIRS "..\\FLOORP.COM > NUL")")
printf '%-38s %9s %9s\n' "in DOSBox, 3000 cycles" "s per run" "/floor"
printf '%-38s %9s\n' "FLOOR.COM, the sample set's I/O" "$floor"
printf '%-38s %9s\n' "FLOORP.COM, the first bytes' pairs' I/O" "$pairs_floor"
for row in "MKVESA8E.COM SAMPLE sample set" "MKVESA8V.COM SAMPLE sample set" \
           "MKVESA8E.COM FULL 40,000-byte driver" "MKVESA8V.COM FULL 40,000-byte driver" \
           "MKVESA8E.COM PAIRS first bytes' pairs" "MKVESA8V.COM PAIRS first bytes' pairs"; do
  read -r program folder what <<<"$row"
  ours=$(per_run "$(seconds_for "$folder" "..\\$program > NUL")")
  against=$floor
  [ "$folder" != PAIRS ] || against=$pairs_floor
  printf '%-38s %9s %9s\n' "$program, $what" "$ours" "$(awk -v a="$ours" -v b="$against" 'BEGIN { printf "%.1f", a / b }')"
done
