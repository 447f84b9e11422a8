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
parar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$W"
}
trap parar EXIT

# Secret Service: destravado com uma senha não vazia, senão toda gravação falha.
eval "$(printf 'senha-de-teste' | gnome-keyring-daemon --unlock --components=secrets)"
[[ -n "${GNOME_KEYRING_CONTROL:-}" ]] && export GNOME_KEYRING_CONTROL
pid_chaveiro=$(pgrep -n -u "$(id -u)" gnome-keyring-d || true)
[[ -n "$pid_chaveiro" ]] && pids+=("$pid_chaveiro")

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
# Um sink ocioso anda em blocos de 2 s: um fluxo de baixa latência preso a cada um mantém o ritmo.
for sink in alto_virtual mic_virtual; do
  pacat --playback --raw --latency-msec=10 -d "$sink" /dev/zero &
  pids+=($!)
done

Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:97
sleep 2.5

"$@"
