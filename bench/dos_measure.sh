#!/usr/bin/env bash
# Times the DOS programs on the sample set in DOSBox at a fixed 3000 cycles
# per millisecond (about a 386SX at 16 MHz), against DOS's own COPY of the
# same three files in the same DOSBox. DOSBox paces a fixed cycle count to
# real time, so each figure is the wall time of a DOSBox that runs the
# command RUNS times, less that of one that runs nothing, over RUNS.
# DOSBox's COPY is built into the emulator and runs on the host, so it
# costs next to no emulated time: it shows what the emulated disk costs,
# not what COPY.COM costs on a real 386.
#
#   bench/dos_measure.sh [DOS_BUILD]     default: build/dos
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dos_build=$(cd "${1:-$root/build/dos}" && pwd)
runs=${RUNS:-10}
command -v dosbox >/dev/null || { echo "dos_measure.sh needs dosbox" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/sample/* "$dos_build"/MKVESA8E.COM "$dos_build"/MKVESA8V.COM "$work/"
cat >"$work/dosbox.conf" <<'CONF'
[cpu]
core=normal
cycles=fixed 3000
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF

seconds_for() {  # batch line, run $runs times; prints the wall time in seconds
  {
    printf '@ECHO OFF\r\n'
    for _ in $(seq "$runs"); do printf '%s\r\n' "$1"; done
    printf 'EXIT\r\n'
  } >"$work/RUN.BAT"
  local start end
  start=$(date +%s.%N)
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 \
    dosbox -conf "$work/dosbox.conf" -c "mount c $work" -c "c:" -c "RUN.BAT" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

idle=$(seconds_for "REM")
printf '%-22s %10s\n' "in DOSBox, 3000 cycles" "s per run"
for row in "MKVESA8E.COM egahires.drv" "MKVESA8V.COM ibmps250.drv"; do
  read -r program driver <<<"$row"
  ours=$(seconds_for "$program > NUL")
  files=$(seconds_for "FOR %%F IN ($driver egahires.grb cga.lgo) DO COPY /B %%F X%%F > NUL")
  printf '%-22s %10.3f\n' "$program" "$(awk -v t="$ours" -v i="$idle" -v n="$runs" 'BEGIN { print (t - i) / n }')"
  printf '%-22s %10.3f\n' "COPY of its 3 files" "$(awk -v t="$files" -v i="$idle" -v n="$runs" 'BEGIN { print (t - i) / n }')"
done
