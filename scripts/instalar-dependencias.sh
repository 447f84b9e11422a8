#!/usr/bin/env bash
# Instala tudo o que o projeto usa numa máquina Debian 12. É o único lugar onde pacotes são
# nomeados. Idempotente: só chama o apt quando falta algum pacote.
#   scripts/instalar-dependencias.sh            pacotes de compilação e de execução
#   scripts/instalar-dependencias.sh --testes   também os serviços e pares dos testes
set -euo pipefail

compilacao=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config git
  libasio-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libgcrypt20-dev libsoxr-dev
  libpulse-dev libdbus-1-dev libbrotli-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev libgtest-dev libgmock-dev libbenchmark-dev ca-certificates zlib1g-dev
  minisign libxtst-dev
)
execucao=(
  dbus gnome-keyring pulseaudio libglib2.0-bin desktop-file-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  bubblewrap xdg-dbus-proxy
)
testes=(
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools pulseaudio pulseaudio-utils sox
  kamailio kamailio-tls-modules sip-tester baresip-core chromium python3 openssl procps coreutils
  valgrind rtkit polkitd xdotool xclip
)

pacotes=("${compilacao[@]}" "${execucao[@]}")
[[ "${1:-}" == "--testes" ]] && pacotes+=("${testes[@]}")
# Node.js com npm: o pacote nodejs de outras origens já traz o npm e conflita com o do Debian.
command -v node >/dev/null 2>&1 || pacotes+=(nodejs)
command -v npm >/dev/null 2>&1 || pacotes+=(npm)

faltam=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltam+=("$p")
done
[[ ${#faltam[@]} -eq 0 ]] && exit 0

sudo_se_preciso=()
[[ $(id -u) -ne 0 ]] && sudo_se_preciso=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_se_preciso[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
"${sudo_se_preciso[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${faltam[@]}"
