#!/usr/bin/env bash
# .ci/run made to fail beside the page's mutants, which it runs in the
# background, and then made to stop by a signal: each time, nothing it
# started may be left running. It runs in a tree of its own whose scripts
# and tools answer at once: the mutants' scripts hold a process as the real
# ones would, the host's mutants fail.
#   check_ci_cleanup.sh
set -euo pipefail
# shellcheck source=tests/lib.sh
source "$(dirname "$0")/../lib.sh"
project=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/.ci" "$work/bin"
cp "$project/.ci/run" "$tree/.ci/run"
# Every script the run calls answers 0, and so does every tool it might
# install or call; the real shell tools stay on the PATH behind them.
grep -oE '(tests|fuzz|bench)/[A-Za-z0-9_/]+\.(sh|mjs)' "$tree/.ci/run" | sort -u | while read -r script; do
  mkdir -p "$tree/$(dirname "$script")"
  printf '#!/bin/sh\nexit 0\n' >"$tree/$script"
  chmod +x "$tree/$script"
done
# The folders it steps into are there, empty.
mkdir -p "$tree/web"
for tool in apt-get dpkg cmake node npm npx clang-tidy cppcheck shellcheck mandoc; do
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

# The mutants: the page's start a process that would outlive them and name
# it in "held"; the host's fail, or (with HANG set) wait to be stopped.
cat >"$tree/tests/mutants/run_mutants.sh" <<'MUTANTS'
#!/usr/bin/env bash
if [ "$1" = web ]; then
  sleep 600 &
  echo $! >"$HELD"
  wait
fi
for _ in $(seq 600); do [ -s "$HELD" ] && break; sleep 0.05; done
if [ -n "${HANG:-}" ]; then
  touch "$HANG"
  sleep 600 &
  wait
fi
exit 1
MUTANTS

# Runs .ci/run in the tree, in a process group of its own; with a third
# argument, stops that group by the signal once the host's mutants have
# started, as a terminal's interrupt or a runner's time limit would.
#   try_run NAME EXPECTED_STATUS [SIGNAL]
try_run() {
  local name=$1 expected=$2 signal=${3:-} status=0
  rm -f "$work/held" "$work/hang"
  local hang=
  [ -n "$signal" ] && hang=$work/hang
  # Its temporary files, the page's mutants' log among them, are its own:
  # a real run's beside it (this test runs inside the mutation check) keeps its log.
  PATH=$work/bin:$PATH HELD=$work/held HANG=$hang CI=true TMPDIR=$work \
    setsid bash "$tree/.ci/run" >"$work/$name.log" 2>&1 </dev/null &
  local run=$!
  if [ -n "$signal" ]; then
    for _ in $(seq 600); do [ -e "$hang" ] && break; sleep 0.05; done
    kill "-$signal" -- "-$run"
  fi
  wait "$run" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: .ci/run ended with $status, not $expected"
  if [ ! -s "$work/held" ]; then
    fail "$name: the page's mutants never started"
    return
  fi
  local held
  held=$(cat "$work/held")
  # The group is stopped as the script ends; give the signal its moment.
  for _ in $(seq 100); do kill -0 "$held" 2>/dev/null || return 0; sleep 0.05; done
  fail "$name: the page's mutants' process $held still runs after .ci/run ended"
  kill "$held" 2>/dev/null || true
}

try_run failed 1
try_run hung_up 143 HUP
try_run terminated 143 TERM

[ "$failures" -eq 0 ] || exit 1
echo ".ci/run leaves nothing running, failed or stopped"
