# shellcheck shell=bash
# What the test and benchmark scripts share, sourced by each: failures
# counted and said, DOSBox run headless under a time limit, and a wine
# prefix of a run's own. Each script sets `work`, its scratch folder.

failures=0
# Says one failure on standard error and counts it; the script goes on.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# DOSBox without a screen or sound, with HOME in the scratch folder, killed
# a few seconds after SECONDS, for it ignores SIGTERM: a program that hangs
# it leaves its results missing, which fails the test.
#   dosbox_headless SECONDS [COMMAND PREFIX...] -- DOSBOX ARGUMENTS...
# shellcheck disable=SC2154  # work: each script's own
dosbox_headless() {
  local seconds=$1
  shift
  local prefix=()
  while [ "$1" != -- ]; do
    prefix+=("$1")
    shift
  done
  shift
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout --kill-after=10 "$seconds" "${prefix[@]}" \
    dosbox "$@"
}

# A wine prefix under the scratch folder, made ready: wine's first start
# there, finished before anything else runs.
wine_prefix() {
  export WINEPREFIX=$work/wine WINEDEBUG=-all
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
}
