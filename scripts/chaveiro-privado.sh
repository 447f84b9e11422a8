#!/usr/bin/env bash
# Dentro de um D-Bus de sessão só dele (dbus-run-session), sobe um Secret Service destravado
# (gnome-keyring, com os chaveiros em XDG_DATA_HOME), roda o comando dado e para o chaveiro pelo
# pid. Os testes da página dão um a cada driver: nenhum teste vê a sessão salva de outro, nem o
# chaveiro dos testes de cofre, e os testes correm em paralelo.
#   dbus-run-session -- scripts/chaveiro-privado.sh COMANDO...
set -uo pipefail
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "rode dentro de dbus-run-session" >&2; exit 2; }
[[ -n "${XDG_DATA_HOME:-}" ]] || { echo "XDG_DATA_HOME precisa apontar para uma pasta do teste" >&2; exit 2; }

# O socket de controle do chaveiro fica em XDG_RUNTIME_DIR/keyring: cada chaveiro tem a sua pasta
# (curta, pelo limite de caminho dos sockets), senão dois que sobem juntos disputam o mesmo socket
# e um deles sai.
execucao=$(mktemp -d /tmp/brivo-chaveiro.XXXXXX)
# Como em servicos-de-teste.sh: destravado com uma senha não vazia, senão toda gravação falha.
XDG_RUNTIME_DIR=$execucao gnome-keyring-daemon --foreground --unlock --components=secrets \
  < <(printf 'senha-de-teste') >"$XDG_DATA_HOME/chaveiro.log" 2>&1 &
chaveiro=$!
trap 'kill "$chaveiro" 2>/dev/null; wait "$chaveiro" 2>/dev/null; rm -rf "$execucao"' EXIT
pronto=
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then pronto=1; break; fi
  sleep 0.05
done
[[ -n "$pronto" ]] || { echo "o chaveiro não ficou pronto" >&2; exit 1; }
"$@"
