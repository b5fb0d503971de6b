#!/usr/bin/env bash
# Builds the fuzz preset and runs every harness in this folder for a bounded time (seconds,
# default 60), failing on the first crash, leak or hang. Corpora grow in fuzz/corpus-work/,
# seeded from fuzz/corpus/.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
seconds="${1:-60}"

names=()
for source in fuzz/*_fuzz.cpp; do
  names+=("$(basename "$source" _fuzz.cpp)")
done
cmake --preset fuzz
cmake --build --preset fuzz -j "${KVR_JOBS:-6}" --target "${names[@]/%/_fuzz}"

for name in "${names[@]}"; do
  work="fuzz/corpus-work/${name}"
  mkdir -p "$work"
  log="$work.log"
  echo "== ${name}_fuzz for ${seconds}s"
  # One input taking 25 s is a hang, reported like a crash.
  if ! "build/fuzz/bin/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
      -max_len=65536 -rss_limit_mb=4096 -timeout=25 -artifact_prefix="fuzz/corpus-work/${name}-" \
      "$work" "fuzz/corpus/${name}" >"$log" 2>&1; then
    tail -40 "$log"
    echo "${name}_fuzz failed; the crashing input is in fuzz/corpus-work/" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$log" | sed "s/^/${name}: /"
done
