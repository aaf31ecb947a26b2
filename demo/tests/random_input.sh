#!/usr/bin/env bash
# demo/tests/random_input.sh: the demo's random-input test over many seeds.
#
# usage: demo/tests/random_input.sh BUILD_DIR FIRST LAST [-j JOBS] [--steps M]
#
# Runs BUILD_DIR/bin/demo_random_input_test once for each seed from FIRST to
# LAST, JOBS at a time (default 2), each with a home of its own under
# BUILD_DIR/test-home/demo_random_input-seeds/seed-N and the sanitizer
# options of `./korva test`. Prints a line per seed as it ends, then the
# seeds that failed, each with its output file: the output holds the failure
# and the steps played, a script that `demo/run BUILD_DIR --script FILE`
# replays.
#
# exit status: 0 every seed passed, 1 some failed, 2 refused arguments.
#
# example (the sanitizer build, 200 seeds, four at a time):
#   demo/tests/random_input.sh build/test 1 200 -j 4
set -euo pipefail
usage() { sed -n '2,/^set -euo pipefail$/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"; }
if [[ $# -lt 3 ]]; then
  usage >&2
  exit 2
fi
build=$1 first=$2 last=$3
shift 3
jobs=2 steps=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    -j) jobs=${2:-}; shift ;;
    --steps) steps=${2:-}; shift ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
for n in "$first" "$last" "$jobs" ${steps:+"$steps"}; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "random_input.sh: not a number: '$n'" >&2; exit 2; }
done
program=$(cd "$build" && pwd)/bin/demo_random_input_test
[[ -x $program ]] || { echo "random_input.sh: no $program (build it first)" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$(cd "$build" && pwd)/test-home/demo_random_input-seeds
mkdir -p "$out"

export program out steps
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/cmake/lsan.supp:intercept_tls_get_addr=0}
run_seed() {
  local seed=$1 home=$out/seed-$1
  rm -rf "$home"
  mkdir -p "$home"
  if KORVA_HOME=$home "$program" --seed "$seed" ${steps:+--steps "$steps"} \
    > "$home/output.txt" 2>&1; then
    echo "seed $seed: passed"
  else
    echo "seed $seed: FAILED, see $home/output.txt"
  fi
}
export -f run_seed
results=$(seq "$first" "$last" | xargs -P "$jobs" -I{} bash -c 'run_seed {}' | tee /dev/stderr)
failed=$(grep -c FAILED <<< "$results" || true)
echo
echo "$(( last - first + 1 )) seeds, $failed failed"
grep FAILED <<< "$results" | sort -t' ' -k2 -n || true
[[ $failed == 0 ]]
