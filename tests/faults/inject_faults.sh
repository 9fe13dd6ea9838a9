#!/usr/bin/env bash
# Makes each file-system call of a whole run fail in turn, one per run, with
# strace's fault injection, for both programs, in a folder without targets
# and in one with stale, longer targets. strace names the file of each call
# (-y), and the call and its file say how the run must end: with exactly
# the message that names that failure on standard error and exit status 1,
# or, for a call the run can do without (a folder listing, a report line, a
# look at a name), with exit status 0 and all three outputs byte-correct.
# The input files never change. A failed write or close of an output, or a
# read of an input, must stop the run: the bytes may well be on disk after
# such a failure, but the program cannot know it. So must a target that
# could not be truncated, and an open file that could not be identified.
# A call of the list that a program never makes, in either folder, fails the
# check: its failures would go untried, and the check would pass unseen.
#
#   tests/faults/inject_faults.sh [BUILD_DIR]     default: build/default
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"
build=$(cd "${1:-$root/build/default}" && pwd)
# 77: skipped, as CTest counts it.
command -v strace >/dev/null || { echo "inject_faults.sh needs strace" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# syscall:errno pairs; each call of that syscall is made to fail in turn.
# An open answered EAGAIN, as a file system may answer it for its own
# reasons, fails at once like any other: a wait for it would have no end.
# A new target's naming fails as it does where another file took the name.
faults=(openat:EACCES openat:EAGAIN read:EIO write:ENOSPC close:EIO ftruncate:EIO newfstatat:EACCES fstatfs:EIO
        getdents64:EIO fcntl:EINVAL linkat:EEXIST)

inputs=(egahires.drv ibmps250.drv egahires.grb cga.lgo)
runs=0 exited_0=0 exited_1=0

prepare() {  # folder scenario
  rm -rf "$1" && mkdir -p "$1"
  cp "$root"/sample/* "$1/"
  if [ "$2" = stale ]; then
    for name in vesa800e vesa800v; do
      for ext in drv grb lgo; do head -c 50000 /dev/zero | tr '\0' 'x' >"$1/$name.$ext"; done
    done
  fi
}

# The message a run must end with when this call failed on this file (by
# its name, or by an open descriptor), or nothing when the run carries on.
expected_message() {  # call file by-name
  local source_upper=${driver^^} target_upper=${base^^}.DRV
  case $1:$3:$2 in
    # A place opened only to look at the file (O_PATH) is closed unused.
    close:place:*) ;;
    openat:yes:"$driver" | newfstatat:no:"$driver" | fstatfs:no:"$driver" | fcntl:no:"$driver" | read:no:"$driver" | \
      close:no:"$driver")
      echo "Cannot open $source_upper for read." ;;
    openat:yes:"$base.drv" | newfstatat:no:"$base.drv" | fstatfs:no:"$base.drv" | fcntl:no:"$base.drv" | \
      ftruncate:no:"$base.drv")
      echo "Cannot open $target_upper for write." ;;
    write:no:"$base.drv" | close:no:"$base.drv" | linkat:yes:"$base.drv") echo "Could not write to $target_upper." ;;
    openat:yes:egahires.grb | openat:yes:cga.lgo | newfstatat:no:egahires.grb | newfstatat:no:cga.lgo | \
      fstatfs:no:egahires.grb | fstatfs:no:cga.lgo | fcntl:no:egahires.grb | fcntl:no:cga.lgo)
      echo "Cannot open $2" ;;
    read:no:egahires.grb | read:no:cga.lgo | close:no:egahires.grb | close:no:cga.lgo) echo "Could not read $2" ;;
    openat:yes:"$base".[gl][rg][bo] | newfstatat:no:"$base".[gl][rg][bo] | fstatfs:no:"$base".[gl][rg][bo] | \
      fcntl:no:"$base".[gl][rg][bo] | ftruncate:no:"$base".[gl][rg][bo])
      echo "Cannot open $2" ;;
    write:no:"$base".[gl][rg][bo] | close:no:"$base".[gl][rg][bo] | linkat:yes:"$base".[gl][rg][bo]) echo "Could not write to $2" ;;
  esac
}

for program in mkvesa800e mkvesa800v; do
  declare -A made=()
  base=${program/mk/}
  driver=$([ "$program" = mkvesa800e ] && echo egahires.drv || echo ibmps250.drv)
  reference=$work/reference-$program
  prepare "$reference" fresh
  (cd "$reference" && "$build/$program" >"$reference.out" 2>"$reference.err")

  for scenario in fresh stale; do
    for fault in "${faults[@]}"; do
      call=${fault%%:*}
      errno=${fault##*:}
      counting=$work/count
      prepare "$counting" "$scenario"
      (cd "$counting" && strace -f -qq -e trace="$call" -o "$work/trace" "$build/$program" >/dev/null 2>&1) || true
      calls=$(grep -c "^[0-9 ]*$call(" "$work/trace" || true)
      made[$call]=$((${made[$call]:-0} + calls))

      clean=0 stopped=0
      for ((n = 1; n <= calls; n++)); do
        dir=$work/run
        prepare "$dir" "$scenario"
        status=0
        # The opens are traced too, to tell what each descriptor was opened as.
        (cd "$dir" && timeout 20 strace -f -qq -y -o "$work/injected" -e trace="$call,openat" \
          -e inject="$call:error=$errno:when=$n" "$build/$program" >"$work/out" 2>"$work/err") || status=$?
        runs=$((runs + 1))
        # The file of a call on a descriptor, else the name it was given; a
        # name through /proc/self/fd/N is the file descriptor N was opened
        # on, by its place (O_PATH); a close of such a place is a place's.
        line=$(grep '(INJECTED)$' "$work/injected" || true)
        by_name=no
        file=$(sed -n 's/^[0-9 ]*[a-z0-9]*(\([0-9]*\)<\([^>]*\)>.*/\2/p' <<<"$line")
        if [ -n "$file" ]; then
          descriptor=$(sed -n 's/^[0-9 ]*[a-z0-9]*(\([0-9]*\)<.*/\1/p' <<<"$line")
          opened=$(sed -n "/(INJECTED)\$/q; / = $descriptor</p" "$work/injected" | tail -n 1)
          [ "$call" = close ] && [[ $opened == *O_PATH* ]] && by_name=place
        else
          file=$(sed -n 's/^[^"]*"\([^"]*\)".*/\1/p' <<<"$line")
          by_name=yes
          if [[ $file == /proc/self/fd/* ]]; then
            file=$(sed -n "/(INJECTED)\$/q; / = ${file##*/}</p" "$work/injected" | tail -n 1 | sed -n 's/.* = [0-9]*<\([^>]*\)>.*$/\1/p')
          fi
        fi
        file=${file##*/}
        # A new target is made without a name (its descriptor reads as
        # "#INODE", deleted) and named at the end; the targets are made in
        # their order, so the Nth such file is the Nth target.
        if [[ $file == \#* ]]; then
          made_unnamed=$(sed -n 's/.*O_TMPFILE.* = [0-9]*<[^>]*\/\(#[0-9]*\)>.*$/\1/p' "$work/injected")
          targets=("$base.drv" "$base.grb" "$base.lgo")
          k=$(grep -nxF "$file" <<<"$made_unnamed" | head -n 1 | cut -d: -f1 || true)
          [ -n "$k" ] && file=${targets[$((k - 1))]}
        fi
        what="$program $scenario $call#$n ($errno${file:+ on $file})"
        message=$(expected_message "$call" "$file" "$by_name")
        if [ -n "$message" ]; then
          # Past loading the driver, the report's own warnings come first.
          previous=$reference.err
          [ "$file" = "$driver" ] && previous=/dev/null
          if [ "$status" -ne 1 ]; then
            fail "$what exited $status, expected 1 with: $message"
          elif ! cmp -s <(cat "$previous"; echo "$message") "$work/err"; then
            fail "$what: standard error is not the warnings and \"$message\": $(tail -n 1 "$work/err")"
          fi
        elif [ "$status" -ne 0 ]; then
          fail "$what exited $status, though the run can do without that call: $(tail -n 1 "$work/err")"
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
  for fault in "${faults[@]}"; do
    call=${fault%%:*}
    [ "${made[$call]}" -gt 0 ] || fail "$program never calls $call, in either folder: none of its failures was tried"
  done
  unset made
done

# A companion longer than one read of the run's (100,000 bytes, read 40,000
# at a time) whose read fails past the first: the step says so and the run
# exits 1, and a new target, made without a name, is never named, so that
# no vesa800e.grb of 40,000 bytes is left for whole. A stale target is
# written under its name, and stays as far as it was written, as cp leaves one.
for scenario in fresh stale; do
  for program in mkvesa800e mkvesa800v; do
    base=${program/mk/}
    dir=$work/partial
    prepare "$dir" "$scenario"
    head -c 100000 /dev/urandom >"$dir/egahires.grb"
    (cd "$dir" && strace -f -qq -y -e trace=read -o "$work/reads" "$build/$program" >/dev/null 2>&1) || true
    n=$(grep -n '^[0-9 ]*read([0-9]*<[^>]*egahires\.grb>' "$work/reads" | sed -n 2p | cut -d: -f1)
    what="$program $scenario: the second read of a 100,000-byte egahires.grb failed"
    [ -n "$n" ] || { fail "$what: the run reads it once"; continue; }
    prepare "$dir" "$scenario"
    head -c 100000 /dev/urandom >"$dir/egahires.grb"
    status=0
    (cd "$dir" && strace -f -qq -e trace=read -e inject="read:error=EIO:when=$n" -o /dev/null "$build/$program" \
      >/dev/null 2>"$work/err") || status=$?
    [ "$status" -eq 1 ] || fail "$what: exited $status"
    [ "$(tail -n 1 "$work/err")" = "Could not read egahires.grb" ] || fail "$what: said $(tail -n 1 "$work/err")"
    if [ "$scenario" = fresh ]; then
      [ ! -e "$dir/$base.grb" ] || fail "$what: left $base.grb of $(stat -c %s "$dir/$base.grb") bytes under its name"
    else
      [ "$(stat -c %s "$dir/$base.grb")" -eq 40000 ] || fail "$what: the stale $base.grb is not as far as it was written"
    fi
    cmp -s "$dir/$base.drv" "$work/reference-$program/$base.drv" || fail "$what: $base.drv is not whole"
    runs=$((runs + 1))
  done
done

echo "$runs faults injected: $exited_0 runs exited 0 with every output correct, $exited_1 exited 1 with a message, $failures failures"
[ "$failures" -eq 0 ]
