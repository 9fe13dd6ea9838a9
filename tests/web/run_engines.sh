#!/usr/bin/env bash
# The page's browser suites in every engine its users open it in: web_test,
# disks_test, view_test and folder_test on the page opened from a file, in
# Chromium, Firefox and WebKit, and web_test on the page served from a
# loopback server in the engine that is done first, Chromium (SERVED_IN
# names others).
# The engines run side by side, each engine's suites one after another;
# each engine's log is printed whole when all are done, and the run fails
# when any suite failed in any engine. WebKit runs under xvfb-run.
#
#   tests/web/run_engines.sh [WEB_BUILD] [HOST_BUILD]   default: build/web build/default
#   ENGINES="firefox webkit" ...                        only these engines
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
web_build=${1:-$root/build/web}
host_build=${2:-$root/build/default}
read -r -a engines <<<"${ENGINES:-chromium firefox webkit}"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

suites() {
  local engine=$1 wrap=()
  [ "$engine" = webkit ] && wrap=(xvfb-run -a)
  for suite in web_test disks_test view_test folder_test; do
    BROWSER=$engine "${wrap[@]}" node "$root/tests/web/$suite.mjs" "$web_build" "$host_build" || return 1
  done
  [[ " ${SERVED_IN:-chromium} " == *" $engine "* ]] || return 0
  SERVED=1 BROWSER=$engine "${wrap[@]}" node "$root/tests/web/web_test.mjs" "$web_build" "$host_build"
}

pids=()
for engine in "${engines[@]}"; do
  (
    started=$SECONDS
    status=0
    suites "$engine" >"$logs/$engine.log" 2>&1 || status=$?
    echo "$engine: status $status in $((SECONDS - started)) s" >"$logs/$engine.status"
    exit "$status"
  ) &
  pids+=("$!")
done
failed=0
for k in "${!pids[@]}"; do
  wait "${pids[$k]}" || failed=1
done
for engine in "${engines[@]}"; do
  printf '\n--- %s\n' "$engine"
  cat "$logs/$engine.log"
done
echo
cat "$logs"/*.status
exit "$failed"
