#!/usr/bin/env bash
# Instala o Brivo Tui já compilado para o usuário atual: o executável em ~/.local/bin, a entrada
# do menu de aplicativos (que também atende os links brivotui:) e o ícone na pasta de dados XDG.
# Nada fora da pasta do usuário.
#   scripts/instalar-aplicativo.sh [pasta do build]
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BRIVO_BUILD:-$raiz/build}}
[[ -x "$build/brivo-tui" ]] || { echo "compile primeiro: $build/brivo-tui não existe" >&2; exit 1; }

dados=${XDG_DATA_HOME:-$HOME/.local/share}
bin=$HOME/.local/bin
id=app.brivoorvento.tui
mkdir -p "$bin" "$dados/applications" "$dados/icons/hicolor/scalable/apps"

# Sem os símbolos de depuração do build: o executável instalado fica uma fração do tamanho.
install -s -m 755 "$build/brivo-tui" "$bin/brivo-tui"
install -m 644 "$raiz/dados/$id.svg" "$dados/icons/hicolor/scalable/apps/$id.svg"
sed "s|@EXECUTAVEL@|$bin/brivo-tui|" "$raiz/dados/$id.desktop.in" > "$dados/applications/$id.desktop"
chmod 644 "$dados/applications/$id.desktop"

# O esquema brivotui: aponta para a entrada; as ferramentas são opcionais num Debian mínimo.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$dados/applications" || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$id.desktop" x-scheme-handler/brivotui || true
elif command -v gio >/dev/null 2>&1; then
  gio mime x-scheme-handler/brivotui "$id.desktop" >/dev/null || true
fi
echo "Brivo Tui instalado em $bin/brivo-tui"
