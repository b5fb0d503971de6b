#!/usr/bin/env bash
# Builds the fuzz preset and runs every harness for a bounded time (seconds, default 60),
# failing on the first crash. Corpora grow in fuzz/corpus-work/, seeded from fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset fuzz
cmake --build --preset fuzz -j "${KVR_JOBS:-6}" --target soap_reader_fuzz base64_fuzz pipeline_fuzz device_parsers_fuzz

for name in soap_reader base64 pipeline device_parsers; do
  work="fuzz/corpus-work/${name}"
  mkdir -p "$work"
  log="$work.log"
  echo "== ${name}_fuzz for ${seconds}s"
  if ! "build/fuzz/bin/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
      -max_len=65536 -rss_limit_mb=4096 -artifact_prefix="fuzz/corpus-work/${name}-" \
      "$work" "fuzz/corpus/${name}" >"$log" 2>&1; then
    tail -40 "$log"
    echo "${name}_fuzz failed; the crashing input is in fuzz/corpus-work/" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$log" | sed "s/^/${name}: /"
done
