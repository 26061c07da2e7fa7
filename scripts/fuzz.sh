#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each one in turn for FUZZ_SECONDS, starting from the corpus kept beside its source.
#
# Environment:
#   FUZZ_SECONDS   run time per target, in seconds (default 60)
#   FUZZ_TARGETS   names of the targets to run, e.g. "tree_fuzz json_fuzz" (default: all)
#   FUZZ_BUILD     build directory (default build/fuzz)
#   FUZZ_NICE      niceness of the fuzzers (default 19)
#   FUZZ_MERGE     1: afterwards merge what was found into the kept corpus, minimised
#
# For a target <dir>/<name>.cpp the kept inputs are <dir>/<name>_corpus/ (the minimised
# corpus) and <dir>/<name>_regressions/ (inputs that once failed; the normal test run replays
# both), and the dictionary is <dir>/<name>.dict or <dir>/testdata/<name>.dict when present.
# New inputs go to $FUZZ_BUILD/corpus/<name>/, failing ones to $FUZZ_BUILD/findings/<name>/;
# CPU seconds and runs of each run are appended to $FUZZ_BUILD/fuzz-runs.tsv.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build/fuzz}"
niceness="${FUZZ_NICE:-19}"

# The build's own packages, then clang with its libFuzzer runtime and the symbolizer.
bash scripts/install-deps.sh
missing=()
for p in clang libclang-rt-dev llvm; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCRV_FUZZ=ON -DCRV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
while IFS= read -r src; do
  dir="$(dirname "$src")"
  name="$(basename "$src" .cpp)"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  exe="$(find "$build/$dir" -maxdepth 1 -type f -name "*_$name" -perm -u+x | head -n 1)"
  if [ -z "$exe" ]; then
    echo "no binary for $src in $build" >&2
    exit 1
  fi
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  inputs=("$work")
  for d in "$dir/${name}_corpus" "$dir/${name}_regressions"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  dict=()
  for d in "$dir/$name.dict" "$dir/testdata/$name.dict"; do
    if [ -f "$d" ]; then dict=("-dict=$d"); break; fi
  done

  echo "== $name: ${seconds}s"
  log="$build/findings/$name.log"
  status=0
  start_cpu="$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)"
  # -timeout: an input taking longer than 10 s counts as a hang; -rss_limit_mb: as a leak of
  # memory. Output goes to the log; its last lines are shown.
  nice -n "$niceness" "$exe" "${inputs[@]}" "${dict[@]}" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  end_cpu="$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)"
  ticks="$(getconf CLK_TCK)"
  cpu="$(awk -v a="$start_cpu" -v b="$end_cpu" -v t="$ticks" 'BEGIN { printf "%.1f", (b - a) / t }')"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$name" "$cpu" "${runs:-0}" "$status" >>"$build/fuzz-runs.tsv"
  grep -E '^(stat::|Done )' "$log" || true
  echo "   cpu ${cpu}s, exit $status"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    failed+=("$name")
  fi

  if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$status" -eq 0 ]; then
    # A fresh, minimised corpus from the kept one and everything found, swapped in.
    fresh="$build/merge/$name"
    rm -rf "$fresh" && mkdir -p "$fresh"
    kept=()
    [ -d "$dir/${name}_corpus" ] && kept+=("$dir/${name}_corpus")
    nice -n "$niceness" "$exe" -merge=1 "$fresh" "${kept[@]}" "$work" >"$build/merge/$name.log" 2>&1
    rm -rf "$dir/${name}_corpus" && mkdir -p "$dir/${name}_corpus"
    cp "$fresh"/* "$dir/${name}_corpus/" 2>/dev/null || true
    echo "   corpus: $(find "$dir/${name}_corpus" -type f | wc -l) files, $(du -sb "$dir/${name}_corpus" | cut -f1) bytes"
  fi
done < <(find internal cmd -name '*_fuzz.cpp' | sort)

if [ ${#failed[@]} -gt 0 ]; then
  echo "failures in: ${failed[*]} (inputs in $build/findings/; copy each into the target's _regressions directory once fixed)" >&2
  exit 1
fi
