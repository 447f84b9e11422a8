#!/usr/bin/env bash
# Configura e compila em build/ (ou no diretório dado em BRIVO_BUILD), com Ninja.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVO_BUILD:-$raiz/build}
cmake -S "$raiz" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
