#!/usr/bin/env bash
# Instala as dependências, compila, instala para o usuário (menu de aplicativos, links
# brivotui:, ícone) e abre o Brivo Tui.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/scripts/instalar-dependencias.sh"
# Só o aplicativo e o que ele liga (nem testes, nem benchmarks, nem sementes de fuzz). Sem
# -DBRIVO_ATUALIZACAO_ENDERECO e -DBRIVO_ATUALIZACAO_CHAVE este build não se atualiza sozinho.
"$raiz/scripts/compilar.sh" --target brivo-tui
"$raiz/scripts/instalar-aplicativo.sh" "$raiz/build"
exec "$raiz/build/brivo-tui" "$@"
