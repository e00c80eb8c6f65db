#!/usr/bin/env bash
# Bounded fuzz run: configures and builds the preset `fuzz`, then runs every fuzz target at
# the same time for FUZZ_SECONDS (default 300) from its seeds and regressions (and the
# shared corpus for the import and header targets), growing build-fuzz/corpus/<target>,
# which the next run and scripts/fuzz-coverage.sh start from. Any crash, leak or broken
# promise fails the script; the input that caused it is left in fuzz/findings/ to be added
# to fuzz/regressions/<target>/. Each target's executions per second are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-300}"
corpus_dir="$(cmake -L -N -B build-fuzz 2>/dev/null | sed -n 's/^TARGA_CORPUS_DIR:PATH=//p')"
corpus_dir="${corpus_dir:-$(pwd)/../shared/corpus/tga}"
targets=(import export header rle png)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/%/_fuzzer}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grown=build-fuzz/corpus
mkdir -p fuzz/findings
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$grown/$target"
    inputs=("fuzz/seeds/$target")
    [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
    if { [ "$target" = import ] || [ "$target" = header ]; } && [ -d "$corpus_dir" ]; then
        # libFuzzer reads corpus folders one level deep: hand it each folder of the corpus.
        for d in "$corpus_dir"/*/; do inputs+=("$d"); done
    fi
    # The PNG reader starts from the tests' PNG files too.
    [ "$target" = png ] && inputs+=(tests/data/formats)
    build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="fuzz/findings/${target}-" \
        "$grown/$target" "${inputs[@]}" >"$work/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    printf '\n--- %s_fuzzer, %s s ---\n' "$target" "$seconds"
    if ! wait "${pids[$i]}"; then
        status=1
        tail -n 60 "$work/$target.log"
        echo "FAILED: ${target}_fuzzer (inputs in fuzz/findings/)"
    else
        grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+ +DONE)' \
            "$work/$target.log" || true
    fi
done
[ "$status" = 0 ] && rmdir fuzz/findings 2>/dev/null || true
exit "$status"
