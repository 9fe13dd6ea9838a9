#!/usr/bin/env bash
# One of the page's tests as ctest runs it: skipped (77) with the reason
# when what it needs is missing (Node, the npm packages, the page built by
# the web preset), else the test itself, which skips in turn where
# chromium is missing.
#
#   tests/web/run_page_test.sh TEST WEB_BUILD HOST_BUILD     TEST: modules_test, web_test, ...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
test=$1 web_build=$2 host_build=$3
skip() { echo "$test skipped: $*"; exit 77; }
command -v node >/dev/null || skip "no node (apt-get install -y nodejs npm)"
[ -d "$root/web/node_modules/@zip.js" ] || skip "no web/node_modules (npm ci in web/, or build the web preset)"
if [ "$test" != modules_test ]; then
  [ -d "$root/tests/web/node_modules" ] || skip "no tests/web/node_modules (npm ci in tests/web)"
  [ -f "$web_build/mkvesa800.html" ] || skip "no $web_build/mkvesa800.html (cmake --workflow --preset web)"
fi
exec node "$root/tests/web/$test.mjs" "$web_build" "$host_build"
