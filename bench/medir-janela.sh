#!/usr/bin/env bash
# Mede a partida e a memória do Brivo Tui com janela, como os pares foram medidos: usuário novo
# (HOME vazio), Xvfb, D-Bus e PulseAudio privados. Rode no diretório de build:
#   dbus-run-session -- ../scripts/servicos-de-teste.sh ../bench/medir-janela.sh [vezes] </dev/null
# Imprime, por execução, o tempo até a primeira janela mapeada e até a página pronta (a página
# pintou a primeira tela e a ponte respondeu), e o PSS somado do processo da interface, do
# WebKitWebProcess e do WebKitNetworkProcess 20 s depois de a janela aparecer. Roda o
# brivo-tui-roteiro (o aplicativo com o gancho dos testes), com um roteiro que só anota no log
# quando a raiz da página ganha elementos.
set -uo pipefail
vezes=${1:-3}
build=$(pwd)
roteiro=$(mktemp /tmp/brivo-medida-roteiro.XXXXXX.js)
trap 'rm -f "$roteiro"' EXIT
cat >"$roteiro" <<'FIM'
if (window.top === window) (function esperar() {
  const raiz = document.getElementById("root");
  if (!raiz || !raiz.childElementCount) return requestAnimationFrame(esperar);
  window.webkit.messageHandlers.brivo.postMessage({ cmd: "log_registrar", args: { nivel: "info", mensagem: "página pronta" } });
})();
FIM

# Os descendentes de um pid (o WebKit sobe os seus processos por baixo da interface).
descendentes() {
  local p
  for p in $(pgrep -P "$1"); do echo "$p"; descendentes "$p"; done
}
pss_kib() {
  local total=0 p v
  for p in "$@"; do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
agora_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }

for ((i = 1; i <= vezes; i++)); do
  casa=$(mktemp -d /tmp/brivo-medida.XXXXXX)
  inicio=$(agora_ms)
  HOME=$casa XDG_DATA_HOME=$casa/dados XDG_CACHE_HOME=$casa/cache XDG_CONFIG_HOME=$casa/config \
    BRIVO_TUI_ROTEIRO=$roteiro "$build/brivo-tui-roteiro" >"$casa/log" 2>&1 &
  pid=$!
  mapa=""
  for _ in $(seq 3000); do
    if xwininfo -name "Brivo Tui" 2>/dev/null | grep -q "IsViewable"; then mapa=$(agora_ms); break; fi
    sleep 0.01
  done
  pronta=""
  for _ in $(seq 3000); do
    if grep -q "página pronta" "$casa/log"; then pronta=$(agora_ms); break; fi
    sleep 0.01
  done
  sleep 20
  processos=("$pid")
  for p in $(descendentes "$pid"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in WebKitWebProces|WebKitNetworkPr) processos+=("$p") ;; esac
  done
  pss=$(pss_kib "${processos[@]}")
  echo "execução $i: janela mapeada em $((mapa - inicio)) ms, página pronta em $((pronta - inicio)) ms," \
       "PSS $((pss / 1024)) MiB (${#processos[@]} processos: interface, web e rede)"
  kill "$pid"; wait "$pid" 2>/dev/null
  rm -rf "$casa"
done
