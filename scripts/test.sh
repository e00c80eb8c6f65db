#!/usr/bin/env bash
# The whole test suite: format check, the native build in the default and sanitizer
# configurations (the default one also runs the docs' examples, scripts/check-docs.py, and
# its tests run again on every other table of row kernels the processor has), the
# concurrency test under ThreadSanitizer, the 32-bit Windows DLL under Wine, and the fuzz
# targets for a short time.
# Installs what it needs first. Set TARGA_SKIP_WIN32=1 to leave out the Windows suite.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if [ "${TARGA_SKIP_WIN32:-0}" = 1 ]; then
    bash scripts/install-deps.sh native
else
    bash scripts/install-deps.sh all
fi
# The presets name no job counts: the build and the tests use the machine's cores unless
# the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

step() { printf '\n=== %s ===\n' "$*"; }

step "format check"
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror

step "native build and tests, the docs' examples included (default preset)"
cmake --workflow --preset default

# The suite above ran on the widest row kernel table this processor has, the plug-in's own
# choice; it runs once more on each of the others.
# RowKernels.TableInUseIsTheEnvironmentsChoice fails if a run did not get the table it named.
for table in $(env -u TARGA_ROW_KERNELS -u TARGA_PORTABLE_PIXELS build/tests/row_kernel_tables | tail -n +2); do
    step "native tests on the $table row kernels (default preset, TARGA_ROW_KERNELS=$table)"
    TARGA_ROW_KERNELS=$table ctest --preset default
done

step "native build and tests (asan preset)"
cmake --workflow --preset asan

step "instances on many threads under ThreadSanitizer (tsan preset)"
cmake --workflow --preset tsan

if [ "${TARGA_SKIP_WIN32:-0}" != 1 ]; then
    step "32-bit Windows DLL and tests under Wine"
    bash scripts/win32-ci.sh
fi

step "fuzz targets, bounded run"
bash fuzz/run-smoke.sh

step "all suites passed"
cd "$top"
