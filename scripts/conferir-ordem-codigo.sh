#!/usr/bin/env bash
# Confere a ordem do código (cmake/ordem_codigo.txt) contra o executável recém-ligado: cada seção
# da ordem é uma função (.text.NOME) que o perfil viu rodar. Uma função renomeada ou que saiu só
# deixa de ser posta no grupo, sem erro nenhum do ligador; quando uma parte grande dos nomes já não
# existe no executável, a ordem envelheceu e o build avisa para refazê-la (README, Desempenho).
#   scripts/conferir-ordem-codigo.sh EXECUTAVEL ORDEM [PERCENTUAL]
# Avisa quando faltam mais que PERCENTUAL % dos nomes (5 por omissão); sai sempre com 0.
set -euo pipefail
exe=$1
ordem=$2
limite=${3:-5}

# .text.NOME, .text.startup.NOME (inicializadores estáticos, main) e .text.unlikely.NOME (a parte
# fria, NOME.cold no executável): o símbolo é NOME.
nomes=$(sed -E 's/^\.text\.(startup\.|unlikely\.)?//' "$ordem" | sort -u)
total=$(grep -c . <<<"$nomes" || true)
[[ $total -gt 0 ]] || exit 0
faltam=$(comm -23 <(printf '%s\n' "$nomes") \
                  <(nm --defined-only "$exe" 2>/dev/null | awk 'NF >= 3 {print $3}' | sort -u) | grep -c . || true)
if (( faltam * 100 > total * limite )); then
  echo "aviso: $faltam de $total funções de $(basename "$ordem") não existem em $(basename "$exe"):" \
       "a ordem do código envelheceu; refaça-a como o README diz (Desempenho)" >&2
fi
exit 0
