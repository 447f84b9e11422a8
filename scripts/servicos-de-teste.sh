#!/usr/bin/env bash
# Dentro de um D-Bus de sessão privado (dbus-run-session), sobe os serviços dos testes, roda o
# comando dado e para cada serviço pelo seu pid. Nada aqui toca o chaveiro ou o som do usuário.
set -uo pipefail
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "rode dentro de dbus-run-session" >&2; exit 2; }

W=$(mktemp -d /tmp/brivo-servicos.XXXXXX)
export XDG_RUNTIME_DIR=$W/run HOME=$W/home XDG_CONFIG_HOME=$W/home/.config NO_AT_BRIDGE=1
mkdir -p -m700 "$XDG_RUNTIME_DIR" "$HOME"
export BRIVO_TESTE_DBUS_PRIVADO=$DBUS_SESSION_BUS_ADDRESS
pids=()
# Do último ao primeiro, cada um até sair: o pacat não vê o PulseAudio sumir debaixo dele.
parar() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$W"
}
trap parar EXIT

# esperar DESCRICAO COMANDO...: repete o comando (até 10 s) até ele dar certo sem imprimir "false".
esperar() {
  local descricao=$1 saida
  shift
  for _ in $(seq 200); do
    if saida=$("$@" 2>/dev/null) && [[ "$saida" != *false* ]]; then return 0; fi
    sleep 0.05
  done
  echo "$descricao não ficou pronto" >&2
  exit 1
}

# Secret Service em primeiro plano (o pid é o do próprio daemon), destravado com uma senha não
# vazia, senão toda gravação falha. Pronto quando o nome org.freedesktop.secrets tem dono no D-Bus.
gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf 'senha-de-teste') \
  >"$W/chaveiro.log" 2>&1 &
pids+=($!)
esperar "o chaveiro" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets

# PulseAudio com dois null sinks: o monitor de cada um captura o que foi tocado nele. Um monitor
# não é microfone: a fonte remapeada sobre o monitor de mic_virtual é um dispositivo de captura
# de verdade, alimentado pelo que os testes tocam em mic_virtual.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$W/pa.log" \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=mic_virtual rate=48000 channels=1" \
  -L "module-null-sink sink_name=alto_virtual rate=48000 channels=2 sink_properties=device.description=Alto-falante_virtual" \
  -L "module-remap-source source_name=microfone_virtual master=mic_virtual.monitor source_properties=device.description=Microfone_virtual" &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# O primeiro sink carregado seria o padrão.
pactl set-default-sink alto_virtual
pactl set-default-source microfone_virtual
# Como no alto_virtual abaixo: o que os testes tocam em mic_virtual chega ao microfone no ritmo.
pacat --playback --raw --latency-msec=10 -d mic_virtual /dev/zero &
pids+=($!)
# Um sink ocioso anda em blocos de 2 s: um fluxo de baixa latência preso a ele mantém o ritmo.
pacat --playback --raw --latency-msec=10 -d alto_virtual /dev/zero &
pids+=($!)
# Pronto quando todo sink já anda (RUNNING) com o seu fluxo.
sinks_andando() { pactl list short sinks | awk '{n++} $NF != "RUNNING" {r = 1} END {exit r || !n}'; }
esperar "os sinks" sinks_andando
# O bloco de 2 s que o sink ocioso começou antes do fluxo chegar ainda precisa acabar: só depois
# dele o som anda em passos de 10 ms (um tom tocado antes sai picado). Conta a partir daqui e
# espera o que faltar antes do comando, enquanto o Xvfb sobe.
sinks_prontos_em=$(( ${EPOCHREALTIME/./} / 1000 + 2100 ))

# Xvfb num display livre: ele mesmo escolhe e escreve o número quando já aceita conexões. Sem
# -noreset ele se reinicia quando o último cliente sai, e o teste seguinte que abrisse o display
# nesse instante ficava sem ele.
mkfifo "$W/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$W/display" >"$W/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 numero <"$W/display" || { echo "o Xvfb não ficou pronto" >&2; exit 1; }
export DISPLAY=:$numero

falta_ms=$(( sinks_prontos_em - ${EPOCHREALTIME/./} / 1000 ))
(( falta_ms > 0 )) && sleep "$(printf '%d.%03d' $((falta_ms / 1000)) $((falta_ms % 1000)))"

"$@"
