#!/usr/bin/env bash
# Instala as dependências, compila e inicia o Brivo Tui.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/scripts/instalar-dependencias.sh"
"$raiz/scripts/compilar.sh"
if [[ -x "$raiz/build/brivo-tui" ]]; then
  exec "$raiz/build/brivo-tui" "$@"
fi
# Enquanto a janela não existe, o núcleo atende pelo driver de comandos (um JSON por linha).
cat >&2 <<'FIM'
Brivo Tui (sem janela, por enquanto): digite um comando JSON por linha, por exemplo
  {"id": 1, "cmd": "log_linhas", "args": {"desde": 0}}
Cada resposta sai numa linha. Ctrl-D encerra.
FIM
exec "$raiz/build/brivo-tui-comandos" "$@"
