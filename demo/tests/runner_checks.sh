#!/usr/bin/env bash
# What demo/run and LUObjCDemo promise before anything starts: their usage on
# --help (exit 0, no folder made, no peer started), and the settings file's
# rules on the path that takes other services: a file others can read, or a
# link, is refused with the program's own message and exit 2, its content
# never shown. Then one short run of a user's script over the simulators.
#
# usage: runner_checks.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=${1:?source folder}
build=${2:?build folder}
work=$(mktemp -d -t korva-runner-checks.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect NAME WANTED_STATUS COMMAND...: runs the command (bounded in time),
# its output in $out.
out=""
expect() {
  local name=$1 wanted=$2 status
  shift 2
  out=$(timeout 300 "$@" 2>&1)
  status=$?
  [[ $status == "$wanted" ]] || fail "$name: exit $status, wanted $wanted; output:"$'\n'"$out"
}

contains() {
  local name=$1 text=$2
  [[ $out == *"$text"* ]] || fail "$name: no '$text' in:"$'\n'"$out"
}

lacks() {
  local name=$1 text=$2
  [[ $out != *"$text"* ]] || fail "$name: '$text' shown in:"$'\n'"$out"
}

# Usage, before anything starts: the run's private folder would be made in
# TMPDIR, the program's data in KORVA_HOME.
for form in "--help" "$build --help" "$build --window --help"; do
  mkdir -p "$work/tmp"
  # shellcheck disable=SC2086  # the forms are words
  expect "demo/run $form" 0 env TMPDIR="$work/tmp" "$root/demo/run" $form
  for text in "usage: demo/run BUILD_DIR" "--settings FILE" "chmod 600" "environment:" "examples:"; do
    contains "demo/run $form" "$text"
  done
  [[ -z $(ls -A "$work/tmp") ]] || fail "demo/run $form made $(ls -A "$work/tmp")"
  lacks "demo/run $form" "listening"
  rm -rf "$work/tmp"
done

expect "LUObjCDemo --help" 0 env KORVA_HOME="$work/home" KORVA_TRACE_AK=k-62d0e1f9c4 \
  "$build/bin/LUObjCDemo" --settings "$work/absent.conf" --help
for text in "usage: LUObjCDemo" "--script FILE" "--window" "example:" "KORVA_HOME" \
  "ak=" "mcode=" "service_id=" "ca_file=" "map_ca_file=" "iv=" "system_version=" \
  "KORVA_TRACE_AK" "KORVA_TRACE_MCODE" "KORVA_MAP_CA_FILE" "KORVA_DEMO_ROUTE"; do
  contains "LUObjCDemo --help" "$text"
done
lacks "LUObjCDemo --help" "k-62d0e1f9c4"
[[ ! -e "$work/home" ]] || fail "LUObjCDemo --help installed its resources"

# Other services: the user's file is held to the program's rules.
others=(--gateway 127.0.0.1:9 --query-url https://127.0.0.1:9 --map-url http://127.0.0.1:9)
printf 'ak=k-7c1d9e3a55\nmcode=c-04b8f2e6d1\nservice_id=424242\n' > "$work/open.conf"
chmod 644 "$work/open.conf"
expect "a 0644 settings file" 2 env TMPDIR="$work" "$root/demo/run" "$build" "${others[@]}" \
  --settings "$work/open.conf"
contains "a 0644 settings file" \
  "the settings file $work/open.conf has mode 0644; it must be yours and readable by you alone (chmod 600)"
lacks "a 0644 settings file" "k-7c1d9e3a55"
lacks "a 0644 settings file" "c-04b8f2e6d1"
lacks "a 0644 settings file" "summary"

chmod 600 "$work/open.conf"
ln -s "$work/open.conf" "$work/link.conf"
expect "a link to a settings file" 2 "$root/demo/run" "$build" "${others[@]}" \
  --settings "$work/link.conf"
contains "a link to a settings file" "the settings file $work/link.conf is a symbolic link"
lacks "a link to a settings file" "k-7c1d9e3a55"

# A user's script may shoot one state twice (before and after a step that
# should change nothing): the run reports its steps and exits 0. Equal shots
# of different names fail the tour alone.
cat > "$work/twice.script" <<'SCRIPT'
expect text "LumatraSDK v3.0.4 DEMO"
screenshot "before.png"
wait 1s
screenshot "after.png"
SCRIPT
expect "a script shooting one state twice" 0 env TMPDIR="$work" "$root/demo/run" "$build" \
  --script "$work/twice.script" --screenshots "$work/shots"
contains "a script shooting one state twice" "4 steps passed"
lacks "a script shooting one state twice" "are identical"
cmp -s "$work/shots/before.png" "$work/shots/after.png" ||
  fail "a script shooting one state twice: its two shots differ, so they test nothing"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all runner checks passed"
