#!/usr/bin/env bash
# Instala as dependências, compila, instala para o usuário (menu de aplicativos, links
# brivotui:, ícone) e abre o Brivo Tui.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/scripts/instalar-dependencias.sh"
"$raiz/scripts/compilar.sh"
"$raiz/scripts/instalar-aplicativo.sh" "$raiz/build"
exec "$raiz/build/brivo-tui" "$@"
