#!/usr/bin/env bash
# Makes each file-system call of a whole run fail in turn, one per run, with
# strace's fault injection, for both programs, in a folder without targets
# and in one with stale, longer targets. Every run must either exit 0 with
# all three outputs byte-correct, or exit 1 with a message on standard
# error; the input files must never change. strace names the file of each
# call (-y), and a run whose failed call was a write or close of an output
# file, or a read of an input file, must exit 1: the bytes may well be on
# disk after such a failure, but the program cannot know it. So must a run
# whose target could not be truncated, or whose open file, input or target,
# could not be identified.
#
#   tests/faults/inject_faults.sh [BUILD_DIR]     default: build/default
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
command -v strace >/dev/null || { echo "inject_faults.sh needs strace" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# syscall:errno pairs; each call of that syscall is made to fail in turn.
faults=(openat:EACCES read:EIO write:ENOSPC close:EIO ftruncate:EIO newfstatat:EACCES getdents64:EIO fcntl:EINVAL)

inputs=(egahires.drv ibmps250.drv egahires.grb cga.lgo)
runs=0 exited_0=0 exited_1=0 failures=0

prepare() {  # folder scenario
  rm -rf "$1" && mkdir -p "$1"
  cp "$root"/sample/* "$1/"
  if [ "$2" = stale ]; then
    for name in vesa800e vesa800v; do
      for ext in drv grb lgo; do head -c 50000 /dev/zero | tr '\0' 'x' >"$1/$name.$ext"; done
    done
  fi
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for program in mkvesa800e mkvesa800v; do
  base=${program/mk/}
  driver=$([ "$program" = mkvesa800e ] && echo egahires.drv || echo ibmps250.drv)
  reference=$work/reference-$program
  prepare "$reference" fresh
  (cd "$reference" && "$build/$program" >/dev/null 2>&1)

  for scenario in fresh stale; do
    for fault in "${faults[@]}"; do
      call=${fault%%:*}
      errno=${fault##*:}
      counting=$work/count
      prepare "$counting" "$scenario"
      (cd "$counting" && strace -f -qq -e trace="$call" -o "$work/trace" "$build/$program" >/dev/null 2>&1) || true
      calls=$(grep -c "^[0-9 ]*$call(" "$work/trace" || true)

      clean=0 stopped=0
      for ((n = 1; n <= calls; n++)); do
        dir=$work/run
        prepare "$dir" "$scenario"
        status=0
        (cd "$dir" && strace -f -qq -y -o "$work/injected" -e trace="$call" \
          -e inject="$call:error=$errno:when=$n" "$build/$program" >"$work/out" 2>"$work/err") || status=$?
        runs=$((runs + 1))
        file=$(sed -n 's/^[0-9 ]*[a-z0-9]*([0-9]*<\([^>]*\)>.*(INJECTED)$/\1/p' "$work/injected")
        file=${file##*/}
        what="$program $scenario $call#$n ($errno${file:+ on $file})"
        must_fail=no
        case $call:$file in
          write:$base.* | close:$base.* | ftruncate:$base.*) must_fail=yes ;;
          # The identity of an open file is what keeps a target off the inputs.
          newfstatat:$base.* | newfstatat:"$driver" | newfstatat:egahires.grb | newfstatat:cga.lgo) must_fail=yes ;;
          read:"$driver" | read:egahires.grb | read:cga.lgo) must_fail=yes ;;
        esac
        if [ "$must_fail" = yes ] && [ "$status" -eq 0 ]; then
          fail "$what exited 0 though that call failed"
        fi

        for input in "${inputs[@]}"; do
          cmp -s "$dir/$input" "$root/sample/$input" || fail "$what changed $input"
        done
        case $status in
          0)
            exited_0=$((exited_0 + 1)) clean=$((clean + 1))
            for ext in drv grb lgo; do
              cmp -s "$dir/$base.$ext" "$reference/$base.$ext" || fail "$what exited 0 but $base.$ext is wrong"
            done
            ;;
          1)
            exited_1=$((exited_1 + 1)) stopped=$((stopped + 1))
            [ -s "$work/err" ] || fail "$what exited 1 without a message"
            ;;
          *) fail "$what exited $status" ;;
        esac
      done
      printf '%s %-5s %-10s %3d calls failed in turn: %3d exited 0, outputs correct; %3d exited 1 with a message\n' \
        "$program" "$scenario" "$call" "$calls" "$clean" "$stopped"
    done
  done
done

echo "$runs faults injected: $exited_0 runs exited 0 with every output correct, $exited_1 exited 1 with a message, $failures failures"
[ "$failures" -eq 0 ]
