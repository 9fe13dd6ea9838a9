#!/usr/bin/env bash
# Measures whole runs of both programs on the sample driver set against the
# floor of any such run: cp of the same three files. Prints, per program,
# the ratio of instructions (callgrind), of wall time (hyperfine, median of
# interleaved rounds) and of peak resident memory (GNU time).
#
#   bench/measure.sh [BUILD_DIR]     default: build/default
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
rounds=${ROUNDS:-15}
cp_path=$(command -v cp)
for tool in valgrind hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "measure.sh needs $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

peak_rss() {
  for _ in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
  done | median
}

printf '%-11s %14s %14s %8s %10s %8s %8s\n' program instructions "cp instr." ratio "wall ratio" "rss KiB" ratio
for program in mkvesa800e mkvesa800v; do
  case $program in
    mkvesa800e) driver=egahires.drv ;;
    mkvesa800v) driver=ibmps250.drv ;;
  esac
  dir=$work/$program
  mkdir -p "$dir/copy"
  cp "$root"/sample/* "$dir/"
  cd "$dir"
  run=("$build/$program")
  copy=("$cp_path" "$driver" egahires.grb cga.lgo copy/)

  ours=$(instructions "${run[@]}")
  floor=$(instructions "${copy[@]}")

  # hyperfine runs one command's batch after the other's; rounds of small
  # batches interleave them, so drift on the machine hits both alike.
  for _ in $(seq "$rounds"); do
    hyperfine -N --warmup 3 --runs 40 --export-csv "$work/round.csv" \
      "${run[*]}" "${copy[*]}" >/dev/null 2>&1
    awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { print a / b }' "$work/round.csv"
  done >"$work/wall"
  wall=$(median <"$work/wall")

  rss=$(peak_rss "${run[@]}")
  cp_rss=$(peak_rss "${copy[@]}")
  cd "$root"

  printf '%-11s %14s %14s %8.2f %10.2f %8s %8.2f\n' "$program" "$ours" "$floor" \
    "$(awk -v a="$ours" -v b="$floor" 'BEGIN { print a / b }')" "$wall" \
    "$rss" "$(awk -v a="$rss" -v b="$cp_rss" 'BEGIN { print a / b }')"
done
