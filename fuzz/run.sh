#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them.
#
#   fuzz/run.sh TARGET [SECONDS]   one target, 600 seconds by default (0: until stopped)
#   fuzz/run.sh all [SECONDS]      every target, two at a time
#   fuzz/run.sh list               the target names
#
# TARGET is a name from `fuzz/run.sh list` (reply_reading, coders, ...).
# Each target starts from its seeds in fuzz/corpus/TARGET and keeps what it
# finds new in fuzz/corpus-work/TARGET; an input that breaks a property or
# crashes is saved under fuzz/corpus-work/findings/TARGET and the run fails.
# Environment: QUILLO_FUZZ_BUILD (build directory, default build-fuzz),
# QUILLO_FUZZ_JOBS (targets run at once by "all", default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(reply_reading coders address_parsers header_list header_encoding message_writer
  body_units envelope_address capabilities sasl_challenge json_fields transaction_replies
  option_positionals)
build=${QUILLO_FUZZ_BUILD:-build-fuzz}
jobs=${QUILLO_FUZZ_JOBS:-2}

usage() {
  # The comment at the top of this file.
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 2
}

# Extra libFuzzer options of a target.
options_of() {
  case $1 in
    # Room for a reply of more than kMaxReplyLines short lines.
    reply_reading) echo "-max_len=12000" ;;
    *) echo "-max_len=4096" ;;
  esac
}

build_targets() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_TESTS=OFF -DQUILLO_FUZZ=ON \
    -DQUILLO_WERROR=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${@/#/fuzz_}"
}

# run_target NAME SECONDS: one bounded run; its output goes to the log file.
run_target() {
  local name=$1 seconds=$2
  local work=fuzz/corpus-work/$name findings=fuzz/corpus-work/findings/$name
  mkdir -p "$work" "$findings"
  # shellcheck disable=SC2046
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$findings/" $(options_of "$name") "$work" "fuzz/corpus/$name"
}

[ $# -ge 1 ] || usage
case $1 in
  list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  all) chosen=("${targets[@]}") ;;
  *)
    [[ " ${targets[*]} " == *" $1 "* ]] || { echo "unknown target: $1" >&2; usage; }
    chosen=("$1")
    ;;
esac
seconds=${2:-600}

build_targets "${chosen[@]}"

if [ ${#chosen[@]} -eq 1 ]; then
  run_target "${chosen[0]}" "$seconds"
  exit
fi

# Several targets: each writes a log; a failed one shows its log in full.
logs=$build/fuzz-logs
mkdir -p "$logs"
failed=()
for ((i = 0; i < ${#chosen[@]}; i += jobs)); do
  pids=()
  batch=("${chosen[@]:i:jobs}")
  for name in "${batch[@]}"; do
    run_target "$name" "$seconds" >"$logs/$name.log" 2>&1 &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    name=${batch[k]}
    if wait "${pids[k]}"; then
      runs=$(grep -m1 'stat::number_of_executed_units' "$logs/$name.log" | awk '{print $2}')
      echo "fuzz_$name: clean, ${runs:-?} inputs in ${seconds}s"
    else
      echo "fuzz_$name: FAILED" >&2
      cat "$logs/$name.log" >&2
      failed+=("$name")
    fi
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
