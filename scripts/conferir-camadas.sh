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
# uma sala inclui a outra numa direção só: uma inclusão que fecha um ciclo entre salas irmãs é
# acusada (o que as duas precisam desce para a raiz do módulo).
declare -A salas=(
  [sip]="sip/registro sip/chamada sip/entrante"
)
declare -A modulo_da_sala
for modulo in "${!salas[@]}"; do
  for sala in ${salas[$modulo]}; do modulo_da_sala[$sala]=$modulo; done
done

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

declare -A permitidas arestas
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
  # Sala que inclui uma irmã: uma aresta do grafo das salas (a primeira inclusão de cada par).
  sala=${pasta}
  while [[ -n "$sala" && ! -v modulo_da_sala[$sala] && "$sala" == */* ]]; do sala=${sala%/*}; done
  if [[ -v modulo_da_sala[$sala] && "$alvo" != "$sala" && "$alvo" != "$sala"/* ]]; then
    irma=$alvo
    while [[ -n "$irma" && ! -v modulo_da_sala[$irma] && "$irma" == */* ]]; do irma=${irma%/*}; done
    if [[ -v modulo_da_sala[$irma] && "${modulo_da_sala[$irma]}" == "${modulo_da_sala[$sala]}" ]]; then
      [[ -v arestas["$sala $irma"] ]] || arestas["$sala $irma"]="src/$arquivo:$linha: inclui $incluido"
    fi
  fi
  [[ "${permitidas[$pasta]}" == *" $alvo "* ]] && continue
  echo "src/$arquivo:$linha: inclui $incluido, de uma camada acima de $pasta" >&2
  erros=$((erros + 1))
done < <(cd "$raiz/src" && grep -rnoE --include='*.cpp' --include='*.hpp' --include='*.h' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' . |
         sed -E 's|^\./||; s|^([^:]+):([0-9]+):.*include[[:space:]]*["<]([^">]+)[">]$|\1:\2:\3|')

# Cada inclusão entre salas irmãs que fecha um ciclo: a sala incluída chega de volta à que inclui.
chega() {  # chega DE PARA: há caminho de DE a PARA pelas arestas?
  local -A visto=([$1]=1)
  local fila=("$1") x y
  while [[ ${#fila[@]} -gt 0 ]]; do
    x=${fila[0]}
    fila=("${fila[@]:1}")
    for y in ${salas[${modulo_da_sala[$x]}]}; do
      [[ -v arestas["$x $y"] && ! -v visto[$y] ]] || continue
      [[ "$y" == "$2" ]] && return 0
      visto[$y]=1
      fila+=("$y")
    done
  done
  return 1
}
for aresta in "${!arestas[@]}"; do
  de=${aresta% *}
  para=${aresta#* }
  chega "$para" "$de" || continue
  echo "${arestas[$aresta]}: ciclo entre as salas $de e $para (que chega de volta a $de)" >&2
  erros=$((erros + 1))
done

if [[ $erros -gt 0 ]]; then
  echo "$erros problemas na ordem das camadas" >&2
  exit 1
fi
echo "camadas em ordem"
