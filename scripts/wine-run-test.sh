#!/usr/bin/env bash
# The retry rule of scripts/wine-run.sh, with a stand-in for Wine that plays a test program
# ending in each way: a failing test fails at once and runs once; a program that passed and
# then died on its way out runs once more, and the log says so; a crash before the PASSED
# line is a failure at once. Run by CTest (wine_run_retry) in the native build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The stand-in: the n-th run (counted in $work/runs) prints and exits as the n-th word of
# $PLAN says: pass, fail, crash (signal, no PASSED line) or passcrash (PASSED, then signal).
cat >"$work/fake-wine" <<'FAKE'
#!/usr/bin/env bash
runs=$(( $(cat "$WORK/runs" 2>/dev/null || echo 0) + 1 ))
echo "$runs" >"$WORK/runs"
read -r -a plan <<<"$PLAN"
how="${plan[$((runs - 1))]:-pass}"
echo "[==========] 1 test from 1 test suite ran. (1 ms total)"
case "$how" in
    pass) echo "[  PASSED  ] 1 test."; exit 0 ;;
    fail) echo "[  PASSED  ] 0 tests."; echo "[  FAILED  ] 1 test, listed below:"; exit 1 ;;
    crash) exit 139 ;;
    passcrash) echo "[  PASSED  ] 1 test."; exit 139 ;;
esac
FAKE
chmod +x "$work/fake-wine"

failures=0
# plan, expected status, expected runs, whether the log names the retry
check() {
    local plan="$1" status="$2" runs="$3" retry_logged="$4" got=0
    rm -f "$work/runs"
    WORK="$work" PLAN="$plan" TARGA_WINE="$work/fake-wine" \
        sh "$here/wine-run.sh" test.exe --gtest_filter=A.B >"$work/stdout" 2>"$work/stderr" || got=$?
    local ran logged=no
    ran=$(cat "$work/runs")
    if grep -q "running it once more" "$work/stderr"; then logged=yes; fi
    if ! grep -q "test suite ran" "$work/stdout"; then
        echo "FAIL [$plan]: the program's output was not passed on"
        failures=$((failures + 1))
    elif [ "$got" != "$status" ] || [ "$ran" != "$runs" ] || [ "$logged" != "$retry_logged" ]; then
        echo "FAIL [$plan]: status $got (want $status), runs $ran (want $runs), retry logged $logged (want $retry_logged)"
        failures=$((failures + 1))
    else
        echo "ok   [$plan]: status $got, runs $ran, retry logged $logged"
    fi
}

check "pass" 0 1 no
check "fail" 1 1 no
check "fail pass" 1 1 no
check "crash pass" 139 1 no
check "passcrash pass" 0 2 yes
check "passcrash fail" 1 2 yes
check "passcrash passcrash" 139 2 yes
exit $((failures > 0))
