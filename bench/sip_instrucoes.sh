#!/usr/bin/env bash
# Instruções por leitura e escrita das mensagens de bench/dados, contadas pelo callgrind (o
# número não muda com a carga da máquina), e alocações por operação.
#   bench/sip_instrucoes.sh [pasta-de-build]     (padrão: build/, com bench_sip_instrucoes compilado)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BRIVO_BUILD:-$raiz/build}}
exe=$build/bench/bench_sip_instrucoes
[[ -x $exe ]] || exe=$build/bench_sip_instrucoes
[[ -x $exe ]] || { echo "compile antes: scripts/compilar.sh --target bench_sip_instrucoes" >&2; exit 1; }
repeticoes=200
saida=$(mktemp -d)
trap 'rm -rf "$saida"' EXIT
printf '%-16s %12s %12s\n' operacao instrucoes alocacoes
for op in ler_invite ler_200 escrever_invite escrever_200; do
  alocacoes=$("$exe" "$op" "$repeticoes" | sed -E 's/.* ([0-9.]+) alocações.*/\1/')
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*medir*' \
    --callgrind-out-file="$saida/$op.out" "$exe" "$op" "$repeticoes" >/dev/null 2>&1
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$saida/$op.out")
  [[ -n $total ]] || total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$saida/$op.out")
  printf '%-16s %12d %12s\n' "$op" $((total / repeticoes)) "$alocacoes"
done
