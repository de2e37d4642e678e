#!/usr/bin/env bash
# The check kit (build/check-kit) run as a Windows machine runs it, through
# its check.cmd, in a scratch Wine prefix:
#   kit_test.sh run [KIT OPTIONS]  exit 0, one summary line, a JUnit report
#                                  that parses and says the same, the
#                                  Compression API's tests (when their group
#                                  runs) skipped with why, the pictures (unless
#                                  --no-pictures) taken
#   kit_test.sh no-desktop [KIT OPTIONS]
#                                  the same where no window can be drawn (Wine
#                                  without a display): said once, and what
#                                  draws windows skipped with why, not failed
#   kit_test.sh refuse             over a real install: refuses, changes nothing
#   kit_test.sh litter             a group that fails part-way leaving k-nolva
#                                  behind: the next group finds it all gone and
#                                  the user's own things kept
# KNOLVA_KIT_DIR, KNOLVA_KIT_LITTER and the tests' variables come from ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
. "$scripts/wine-env"
. "$scripts/wine-prefix-lib"
kit=${KNOLVA_KIT_DIR:?the harness sets KNOLVA_KIT_DIR}
mode=${1:?run, refuse or litter}
shift
fail() { echo "kit_test: $*" >&2; exit 1; }
windows() { local path=$1; echo "Z:${path//\//\\}"; }
[ -f "$kit/check.cmd" ] || fail "no kit at $kit (scripts/build kit makes it)"

usePrefix "${KNOLVA_WINE_TEMPLATE:?}" || exit 1
work=$prefix.kit
mkdir -p "$work"
trap 'removePrefix "$prefix"; rm -rf "$work"' EXIT
results=$work/results

# Runs check.cmd; its output goes to $work/out (and to ours), its exit code to $rc.
check() {
  env ${display_off:+-u DISPLAY} wine cmd /c "$(windows "$kit/check.cmd")" \
    --results "$(windows "$results")" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  cat "$work/out"
  summary=$(tr -d '\r' <"$work/out" | grep -v '^$' | tail -n 1)
}

# The report against the summary line: every case counted once, by what it
# holds; and each case named (CLASS.NAME) skipped with a reason that says
# REASON.
report() { # [REASON CASE...]
  /usr/bin/python3 - "$results/check-results.xml" "$summary" "$@" <<'PY'
import re, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cases = root.findall("./testsuite/testcase")
def outcome(case):
    if case.find("failure") is not None: return "failed"
    if case.find("skipped") is not None or case.get("result") == "skipped": return "skipped"
    return "passed"
counts = {k: sum(outcome(c) == k for c in cases) for k in ("passed", "failed", "skipped")}
line = f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped"
faults = []
if sys.argv[2] != line: faults.append(f"the summary says {sys.argv[2]!r}, the report {line!r}")
if root.get("tests") != str(len(cases)) or root.get("failures") != str(counts["failed"]) \
        or root.get("skipped") != str(counts["skipped"]):
    faults.append("the report's totals do not match its cases")
reason = sys.argv[3] if len(sys.argv) > 3 else ""
for name in sys.argv[4:]:
    # Cases that must be skipped, with the reason why.
    found = [c for c in cases if f"{c.get('classname')}.{c.get('name')}" == name]
    if not found: faults.append(f"{name}: not in the report")
    for c in found:
        s = c.find("skipped")
        if outcome(c) != "skipped" or s is None or reason not in (s.get("message") or "") + (s.text or ""):
            faults.append(f"{name}: not skipped with the reason ({reason})")
print("\n".join(faults) if faults else "report matches: " + line)
sys.exit(1 if faults else 0)
PY
}

case $mode in
run)
  check "$@"
  if [ "$rc" != 0 ]; then
    cat "$work/err" >&2
    # Every failed case with its message, then the output of each group that
    # failed, as a direct run would show it.
    /usr/bin/python3 - "$results/check-results.xml" >&2 <<'PY'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    failure = case.find("failure")
    if failure is not None:
        print(f"failed: {case.get('classname')} {case.get('name')}: "
              f"{failure.get('message') or ''} {failure.text or ''}".strip())
PY
    for group in $(tr -d '\r' <"$work/out" | sed -n 's/^  \([a-z0-9_]*\): [0-9]* passed, [1-9].*/\1/p'); do
      echo "--- $group:" >&2
      cat "$results/groups/$group.log" >&2
    done
    fail "check.cmd exited with $rc, not 0"
  fi
  [[ $summary =~ ^[0-9]+\ passed,\ 0\ failed,\ [0-9]+\ skipped$ ]] ||
    fail "its last line is not the summary: $summary"
  ! grep -q "No desktop to draw on" "$work/out" || fail "it found no desktop on a display"
  skipped=()
  [ -e "$results/groups/win_compression_api.xml" ] &&
    skipped=("Windows only" CompressionApi.WindowsDecodesEveryKindOfBufferOurPackerMakes
      CompressionApi.OurDecoderReadsWhatWindowsCompresses
      CompressionApi.BothRefuseTheSameDamagedBuffers)
  report "${skipped[@]}" || fail "the report is wrong"
  [[ " $* " == *" --no-pictures "* ]] && exit 0
  for page in wizard-1-confirmation wizard-2-progress wizard-3-success wizard-4-failure \
    uninstall-1-confirmation uninstall-2-outcome; do
    [ "$(head -c 8 "$results/$page.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
      fail "no PNG picture $page.png"
  done
  ;;
no-desktop)
  display_off=1
  check "$@"
  [ "$rc" = 0 ] || { cat "$work/err" >&2; fail "check.cmd exited with $rc, not 0"; }
  [[ $summary =~ ^[0-9]+\ passed,\ 0\ failed,\ [1-9][0-9]*\ skipped$ ]] ||
    fail "its last line is not the summary of a run with nothing failed: $summary"
  [ "$(grep -c "^No desktop to draw on: " "$work/out")" = 1 ] || fail "it did not say once why"
  why="no desktop to draw on"
  report "$why" "kit/road.the update closes the running k-nolva" \
    kit/pictures.wizard-1-confirmation.png kit/pictures.wizard-4-failure.png \
    Wizard.InstallsWithProgressThenLaunchesKNolva WizardInProcess.AWorkerThatCannotStartEndsOnTheFailurePage \
    RunningProduct.ThatClosesLetsTheInstallProceed || fail "the report is wrong"
  ;;
refuse)
  wine "$(windows "$KNOLVA_SETUP_EXE")" /S || fail "the setup did not install"
  wineserver -w
  user=$(ls "$prefix/drive_c/users" | grep -v '^Public$' | head -n 1)
  snapshot() {
    (cd "$prefix/drive_c/users/$user" && find . -printf '%y %s %T@ %p\n' | sort)
    grep -i -A3 'k-nolva\|knolva' "$prefix/user.reg" | grep -v '^#time='
  }
  snapshot >"$work/before"
  check
  wineserver -w
  snapshot >"$work/after"
  [ "$rc" = 2 ] || fail "check.cmd exited with $rc, not 2 (refused)"
  grep -q "k-nolva is installed on this account, so the check does not start" "$work/out" ||
    fail "it did not say why it refused"
  grep -q "the uninstall entry" "$work/out" || fail "it did not name the uninstall entry"
  diff "$work/before" "$work/after" >&2 || fail "it changed the install"
  [ ! -e "$results" ] || fail "it wrote results"
  echo "refused, nothing changed"
  ;;
litter)
  export KNOLVA_LITTER_NOTES=$work/notes.txt
  litter=$(windows "${KNOLVA_KIT_LITTER:?}")
  { grep -v '^group' "$kit/bin/groups.txt"
    printf 'group\tlitter_leaves\t%s\tLitter.LeavesEverythingBehindAndFails\t\r\n' "$litter"
    printf 'group\tlitter_finds\t%s\tLitter.FindsNothingOfOursAndTheUsersThingsAsTheyWere\t\r\n' \
      "$litter"; } >"$work/groups.txt"
  check --groups "$(windows "$work/groups.txt")" --no-road --no-pictures
  [ "$rc" = 1 ] || fail "check.cmd exited with $rc, not 1 (a test failed)"
  [ "$summary" = "1 passed, 1 failed, 0 skipped" ] ||
    fail "expected the leaving test to fail and the finding one to pass: $summary"
  report || fail "the report is wrong"
  grep -q 'name="LeavesEverythingBehindAndFails"' "$results/check-results.xml" ||
    fail "the failed test is not in the report"
  ;;
*) fail "unknown mode $mode" ;;
esac
