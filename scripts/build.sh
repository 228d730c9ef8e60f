#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info). Warnings are errors under CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLISTAR_WERROR=$werror >/dev/null
cmake --build build -j"$(nproc)"
