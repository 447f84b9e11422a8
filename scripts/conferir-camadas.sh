#!/usr/bin/env bash
# Confere a direção das dependências em src/: cada pasta só inclui cabeçalhos dela mesma e das
# camadas abaixo. Roda como teste do CTest (camadas); falha listando cada inclusão para cima.
#   scripts/conferir-camadas.sh [raiz]
set -euo pipefail
raiz=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Uma linha por pasta de src/: as pastas logo abaixo dela (o resto vem por transitividade).
declare -A abaixo=(
  [nucleo]=""
  [diagnostico]="nucleo"
  [sip/pilha]="diagnostico"
  [sip/dialogo]="sip/pilha"
  [midia]="diagnostico"
  [api]="diagnostico"
  [sip]="sip/dialogo midia api"
  [sip/registro]="sip"
  [sip/chamada]="sip"
  [sip/entrante]="sip"
  [app]="sip"
  [plataforma]="app"
  [driver]="plataforma"
  [casca]="plataforma"
  [ferramentas]="app"
)

# As salas de um módulo: subpastas dele, não camadas. Quem enxerga o módulo enxerga as salas, e
# elas se incluem umas às outras (a sessão guarda a fila das entrantes, que atendem sobre ela).
declare -A salas=(
  [sip]="sip/registro sip/chamada sip/entrante"
)

# Todas as pastas que $1 pode incluir, ela mesma contada (as salas dela mesma não: a parte comum
# de um módulo fica abaixo das salas).
alcance() {
  local p
  echo "$1"
  for p in ${abaixo[$1]}; do alcance_abaixo "$p"; done
}
alcance_abaixo() {
  local p
  echo "$1"
  for p in ${salas[$1]:-}; do echo "$p"; done
  for p in ${abaixo[$1]}; do alcance_abaixo "$p"; done
}

declare -A permitidas
for pasta in "${!abaixo[@]}"; do
  permitidas[$pasta]=" $(alcance "$pasta" | sort -u | tr '\n' ' ')"
done

erros=0
# Pastas de src/ com código, cada uma conferida contra a tabela.
while IFS= read -r pasta; do
  [[ -v abaixo[$pasta] ]] && continue
  echo "src/$pasta: pasta sem camada; acrescente-a à tabela de $0" >&2
  erros=$((erros + 1))
done < <(cd "$raiz/src" && find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
           -printf '%h\n' | sed 's|^\./||' | sort -u)

# Cada inclusão (arquivo:linha:caminho) de um cabeçalho do próprio projeto.
while IFS=: read -r arquivo linha incluido; do
  pasta=${arquivo%/*}
  [[ -v abaixo[$pasta] && -f "$raiz/src/$incluido" ]] || continue
  [[ "$incluido" == */* ]] || continue  # da mesma pasta
  alvo=${incluido%/*}
  [[ "${permitidas[$pasta]}" == *" $alvo "* ]] && continue
  echo "src/$arquivo:$linha: inclui $incluido, de uma camada acima de $pasta" >&2
  erros=$((erros + 1))
done < <(cd "$raiz/src" && grep -rnoE --include='*.cpp' --include='*.hpp' --include='*.h' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' . |
         sed -E 's|^\./||; s|^([^:]+):([0-9]+):.*include[[:space:]]*["<]([^">]+)[">]$|\1:\2:\3|')

if [[ $erros -gt 0 ]]; then
  echo "$erros problemas na ordem das camadas" >&2
  exit 1
fi
echo "camadas em ordem"
