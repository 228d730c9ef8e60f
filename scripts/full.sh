#!/usr/bin/env bash
# The stages that `./test --full` adds after the ordinary build and tests:
#   big         the tests of gigabytes (ctest label "big": a 2 GiB open and save from outside), in build/
#   sanitizers  the widget tests built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-asan,
#               run with LeakSanitizer (tests/lsan.supp lists what of Qt's own may stay allocated)
#   fuzz        a short run of each fuzz target (scripts/fuzz.sh)
#   cppcheck    over app/ pages/ platform/ ui/ (accepted findings: .cppcheck-suppressions)
#   clang-tidy  the checks of .clang-tidy over the same folders
#   wayland_exits  the ways the program ends on Wayland, 50 rounds, each exit a fresh process (build/)
#   trixie      ./test, ./package and installing the package in a fresh Debian 13 root (scripts/trixie.sh)
# The tools are the release's default versions (clang, clang-tidy, llvm), whichever Debian this runs on.
# Every stage runs even when one before it failed; the script fails when any did.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
ours="^$root/(app|pages|platform|ui)/"

big() {
    (cd build && ctest -L big --output-on-failure)
}

sanitizers() {
    mkdir -p build-asan
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
          -DLISTAR_WERROR=$werror -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
          -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
          >build-asan/build.log 2>&1 &&
    cmake --build build-asan -j"$(nproc)" --target listar_widget_tests >>build-asan/build.log 2>&1 ||
        { tail -40 build-asan/build.log; return 1; }
    # The suites on the xcb platform run without strict string checks: libxkbcommon-x11 strndup()s the keymap's
    # names straight out of the X server's replies, which are not NUL-terminated, and the strict check measures
    # each string up to a NUL instead of stopping at the length strndup is given.
    local asan=detect_leaks=1:detect_stack_use_after_return=1
    (cd build-asan &&
     export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)" &&
     ASAN_OPTIONS=$asan:strict_string_checks=1 ctest -L widget -LE x11 -j"$(nproc)" --output-on-failure &&
     ASAN_OPTIONS=$asan ctest -L x11 --output-on-failure)
}

fuzz() {
    scripts/fuzz.sh 20
}

trixie() {
    scripts/trixie.sh
}

wayland_exits() {
    # Qt 6.4's Wayland teardown read freed memory on the way out, which now and then crashed the program: its
    # exits, many times over. Debian's python3, which has the accessibility bus's bindings.
    E2E_ROUNDS=50 /usr/bin/python3 tests/e2e/wayland.py --listar build/bin/listar --output build/e2e-exits exit_paths
}

cppcheck_stage() {
    # Where cppcheck has check levels (2.11 on), all branches are followed: the normal level stops early and
    # says so in notes that --error-exitcode counts as findings.
    local level=()
    [[ $(cppcheck --help) == *--check-level* ]] && level=(--check-level=exhaustive)
    cppcheck "${level[@]}" --enable=warning,performance,portability --std=c++20 --language=c++ --library=qt -I . \
             --inline-suppr --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet \
             app pages platform ui
}

clang_tidy() {
    # Uses build-asan's compile commands (and the files its build generated).
    [ -f build-asan/compile_commands.json ] || { echo "build-asan was not configured"; return 1; }
    run-clang-tidy -p build-asan -quiet -j"$(nproc)" -header-filter="$ours" "$ours.*\.cpp$" \
        >build-asan/clang-tidy.log 2>&1
    local status=$?
    sed "s/\x1b\[[0-9;]*m//g" build-asan/clang-tidy.log | grep -E "warning:|error:" -A3
    [ $status -eq 0 ] || { echo "clang-tidy found the above (full log: build-asan/clang-tidy.log)"; return 1; }
}

passed=0 failed=0 failures=()
for stage in big sanitizers fuzz cppcheck_stage clang_tidy wayland_exits trixie; do
    echo "== $stage"
    start=$SECONDS
    if $stage; then
        passed=$((passed + 1))
        echo "== $stage passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        failures+=("$stage")
        echo "== $stage FAILED after $((SECONDS - start)) s"
    fi
done
[ $failed -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "full: $passed passed, $failed failed"
[ $failed -eq 0 ]
