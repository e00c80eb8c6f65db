#!/usr/bin/env bash
# Line coverage of the plug-in's sources reached by the fuzz targets: builds the replay
# programs with clang's source-based coverage into build-coverage/, replays every target
# over its seeds, its regressions, the shared corpus (import and header targets) and the
# corpus a fuzz run grew in build-fuzz/corpus/ (fuzz/run-smoke.sh), and prints the line
# coverage per production file, the totals last. Run from anywhere:
#   bash scripts/fuzz-coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=build-coverage
corpus_dir="${TARGA_CORPUS_DIR:-$top/../shared/corpus/tga}"
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DTARGA_BUILD_TOOLS=OFF -DTARGA_BUILD_BENCH=OFF >/dev/null
targets=(import export header rle)
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for target in "${targets[@]}"; do
    inputs=("fuzz/seeds/$target" "fuzz/regressions/$target")
    if { [ "$target" = import ] || [ "$target" = header ]; } && [ -d "$corpus_dir" ]; then
        inputs+=("$corpus_dir")
    fi
    if [ -d "build-fuzz/corpus/$target" ]; then inputs+=("build-fuzz/corpus/$target"); fi
    LLVM_PROFILE_FILE="$build/profiles/$target.profraw" \
        "$build/fuzz/${target}_fuzzer" "${inputs[@]}"
    objects+=(-object "$build/fuzz/${target}_fuzzer")
done
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/all.profdata"

# The plug-in's own folders only: hosts, tests and fuzz targets are left out.
"$cov" report "${objects[@]:1}" -instr-profile="$build/profiles/all.profdata" \
    --show-region-summary=false --show-branch-summary=false \
    "$top"/{host,frame,module,register,targa,pixels,export,import}
