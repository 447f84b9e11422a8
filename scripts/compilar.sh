#!/usr/bin/env bash
# Configura e compila em build/ (ou no diretório dado em BRIVO_BUILD), com Ninja.
#   scripts/compilar.sh [-DOPCAO=valor ...] [--target alvo ...] [-jN]
# As opções -D vão para a configuração; --target e -j vão para a compilação.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVO_BUILD:-$raiz/build}
configurar=()
compilar=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) compilar+=(--target "$2"); shift 2 ;;
    -j*) compilar+=("$1"); shift ;;
    *) configurar+=("$1"); shift ;;
  esac
done
cmake -S "$raiz" -B "$build" -G Ninja "${configurar[@]}" >/dev/null
cmake --build "$build" "${compilar[@]}"
