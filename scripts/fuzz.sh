#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang's libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz, with the release's default clang, and runs each for SECONDS (default 20), starting from its corpus in tests/fuzz/corpus/.
# New inputs are kept in build-fuzz/corpus/; an input that fails is saved as build-fuzz/crash-<target>-<hash>.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Every fuzz target of tests/fuzz, one a line.
all_targets=(
    FuzzTextCodec
    FuzzStringList
    FuzzCaption
    FuzzEditBuffer
    FuzzWidthIndex
)
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DLISTAR_WERROR=$werror \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null

status=0
for t in "${targets[@]}"; do
    mkdir -p build-fuzz/corpus/$t
    log=build-fuzz/$t.log
    if build-fuzz/bin/$t -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
           -artifact_prefix="build-fuzz/crash-$t-" build-fuzz/corpus/$t tests/fuzz/corpus/$t >"$log" 2>&1; then
        echo "$t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs" \
             "in ${seconds} s, no failure"
    else
        echo "$t: FAILED (log: $log)"
        grep -A30 -m1 -E 'ERROR|property failed|deadly signal|timeout' "$log" | head -40
        status=1
    fi
done
exit $status
