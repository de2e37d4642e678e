#!/usr/bin/env bash
# Runs the KilledInstall case in a fresh prefix and, whenever it asks (a file
# "kill-N" in the shared folder), sends SIGKILL to the setup's own Wine
# process in that prefix: an abrupt end that no code in the setup can see.
#   killed_install.sh SETUP_TESTS_EXE GTEST_FILTER
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
tests=${1:?usage: killed_install.sh SETUP_TESTS_EXE GTEST_FILTER}
filter=${2:?usage: killed_install.sh SETUP_TESTS_EXE GTEST_FILTER}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
requests=$prefix.requests
mkdir -p "$requests"
watcher= finder=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  [ -n "$finder" ] && kill "$finder" 2>/dev/null
  removePrefix "$prefix"
  rm -rf "$requests" "$requests.pids" "$requests.pids.tmp"
}
trap cleanup EXIT

# The Wine processes of this prefix whose command line names the setup.
setupPids() {
  local pid
  for pid in $(pgrep -f 'k-nolva-setup\.exe'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "$pid"
  done
}

# The setup's processes, looked up all along into a file of their own: a
# lookup (every process's environment read) takes longer than the writes
# between two kill points, so the kill goes to the processes already found.
findSetups() {
  while [ ! -e "$requests/done" ]; do
    setupPids >"$requests.pids.tmp"
    mv -f "$requests.pids.tmp" "$requests.pids"
    sleep 0.005
  done
}

watch() {
  local n=1 pids
  while [ ! -e "$requests/done" ]; do
    if [ -e "$requests/kill-$n" ]; then
      pids=$(cat "$requests.pids" 2>/dev/null)
      # None found yet, or only an earlier case's: look now.
      { [ -n "$pids" ] && kill -KILL $pids 2>/dev/null; } || {
        pids=$(setupPids)
        [ -n "$pids" ] && kill -KILL $pids
      }
      echo "kill $n: SIGKILL to ${pids:-nothing (it had ended)}"
      n=$((n + 1))
    else
      sleep 0.002
    fi
  done
}
findSetups &
finder=$!
watch &
watcher=$!

KNOLVA_KILL_REQUESTS=$requests wine "$tests" --gtest_filter="$filter"
