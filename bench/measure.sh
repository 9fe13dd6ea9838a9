#!/usr/bin/env bash
# Measures whole runs of both programs on the sample driver set, side by
# side in one run, against two references: the bare-I/O floor (bench/floor.c:
# reads the three inputs, writes the three outputs and the report lines,
# exits) and cp of the same three files. Prints, per program, the ratios of
# instructions (callgrind, under `env -i PATH=/usr/bin:/bin LANG=C.UTF-8`,
# so that the size of the caller's environment does not count), wall time
# (hyperfine, median of interleaved rounds) and peak resident memory (GNU
# time); then a fresh run in a folder of 10,000 unrelated files against cp
# there, with the folder listings the run made (directory opens, counted
# with strace); then drivers of about 28 KB assembled from the tables,
# against cp; then the program sizes.
#
#   bench/measure.sh [BUILD_DIR]     default: build/bench (needs bench/floor)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
rounds=${ROUNDS:-15}
crowd=${CROWD:-10000}
cp_path=$(command -v cp)
floor_path=$build/bench/floor
for tool in valgrind hyperfine /usr/bin/time strace "$floor_path" "$build/tests/make-sample-set"; do
  command -v "$tool" >/dev/null || { echo "measure.sh needs $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Counted under a small fixed environment: a static program's start-up
# walks its environment, and the counts would follow its size, not the run.
instructions() {
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

peak_rss() {
  for _ in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
  done | median
}

# The driver each program converts.
driver_of() {
  case $1 in
    mkvesa800e) echo egahires.drv ;;
    mkvesa800v) echo ibmps250.drv ;;
  esac
}

# hyperfine runs one command's batch after the other's; rounds of small
# batches, in turn in either order, interleave them, so drift on the
# machine hits both alike. Prints the median over rounds of the ratio of
# the command's median time to the reference's.
wall_ratio() {  # command reference
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      hyperfine -N --style none --warmup 5 --runs 60 --export-csv "$work/round.csv" "$1" "$2" >/dev/null 2>&1
      awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { print a / b }' "$work/round.csv"
    else
      hyperfine -N --style none --warmup 5 --runs 60 --export-csv "$work/round.csv" "$2" "$1" >/dev/null 2>&1
      awk -F, 'NR == 2 { b = $4 } NR == 3 { a = $4 } END { print a / b }' "$work/round.csv"
    fi
  done | median
}

printf '%-11s %9s %9s %9s %6s %6s %9s %9s %7s %7s\n' program instr "/floor" "/cp" "wall/" "wall/" \
  "rss KiB" "/floor" "/cp" ""
printf '%-11s %9s %9s %9s %6s %6s\n' "" "" "" "" floor cp
for program in mkvesa800e mkvesa800v; do
  case $program in
    mkvesa800e) driver=egahires.drv base=vesa800e ;;
    mkvesa800v) driver=ibmps250.drv base=vesa800v ;;
  esac
  dir=$work/$program
  mkdir -p "$dir/copy"
  cp "$root"/sample/* "$dir/"
  cd "$dir"
  lines=$("$build/$program" 2>&1 | wc -l)
  run=("$build/$program")
  floor=("$floor_path" "$lines" "$driver" "$base.drv" egahires.grb "$base.grb" cga.lgo "$base.lgo")
  copy=("$cp_path" "$driver" egahires.grb cga.lgo copy/)

  ours=$(instructions "${run[@]}")
  floor_instr=$(instructions "${floor[@]}")
  cp_instr=$(instructions "${copy[@]}")
  wall_floor=$(wall_ratio "${run[*]}" "${floor[*]}")
  wall_cp=$(wall_ratio "${run[*]}" "${copy[*]}")
  rss=$(peak_rss "${run[@]}")
  floor_rss=$(peak_rss "${floor[@]}")
  cp_rss=$(peak_rss "${copy[@]}")
  cd "$root"

  printf '%-11s %9s %9s %9s %6.2f %6.2f %9s %9s %7s\n' "$program" "$ours" "$(ratio "$ours" "$floor_instr")" \
    "$(ratio "$ours" "$cp_instr")" "$wall_floor" "$wall_cp" "$rss" "$(ratio "$rss" "$floor_rss")" \
    "$(ratio "$rss" "$cp_rss")"
done

# A fresh run (no output files yet) among many unrelated files, as in a
# Windows folder or on a mounted disk image.
printf '\nfresh run in a folder of %d unrelated files\n' "$crowd"
printf '%-11s %11s %11s %6s %9s\n' program instr "cp instr" ratio listings
for program in mkvesa800e mkvesa800v; do
  driver=$(driver_of "$program")
  dir=$work/crowd-$program
  mkdir -p "$dir/copy"
  (cd "$dir" && seq -f "file%05g.dat" "$crowd" | xargs touch)
  cp "$root"/sample/* "$dir/"
  cd "$dir"
  ours=$(instructions "$build/$program")
  rm -f vesa800?.*
  strace -f -qq -e trace=openat -o "$work/opens" "$build/$program" >/dev/null 2>&1
  rm -f vesa800?.*
  listings=$(grep -c O_DIRECTORY "$work/opens" || true)
  cp_instr=$(instructions "$cp_path" "$driver" egahires.grb cga.lgo copy/)
  cd "$root"
  printf '%-11s %11s %11s %6s %9s\n' "$program" "$ours" "$cp_instr" "$(ratio "$ours" "$cp_instr")" "$listings"
done

# Drivers of about 28 KB assembled from the tables (make-sample-set
# --assembled): each pattern once, in filler of which a quarter is pieces
# of the patterns, as code of their kind holds those instructions often.
printf '\nassembled drivers of 28,441 bytes, every entry applying once\n'
printf '%-11s %11s %11s %6s\n' program instr "cp instr" ratio
"$build/tests/make-sample-set" --assembled "$work/assembled"
for program in mkvesa800e mkvesa800v; do
  driver=$(driver_of "$program")
  dir=$work/assembled-$program
  mkdir -p "$dir/copy"
  cp "$work"/assembled/* "$dir/"
  cd "$dir"
  ours=$(instructions "$build/$program")
  cp_instr=$(instructions "$cp_path" "$driver" egahires.grb cga.lgo copy/)
  cd "$root"
  printf '%-11s %11s %11s %6s\n' "$program" "$ours" "$cp_instr" "$(ratio "$ours" "$cp_instr")"
done

printf '\nprogram file sizes (bytes): '
for program in mkvesa800e mkvesa800v; do printf '%s %s  ' "$program" "$(stat -c %s "$build/$program")"; done
printf 'floor %s\n' "$(stat -c %s "$floor_path")"
