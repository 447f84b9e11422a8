#!/usr/bin/env bash
# Instala as dependências (com as dos testes), compila e roda a suíte inteira pelo CTest.
# Os serviços que os testes usam (Secret Service, PulseAudio, Xvfb) sobem num D-Bus de sessão
# privado; kamailio, sipp e baresip são iniciados por cada teste de pares.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
# Cada etapa diz quando começa, contado do início: o CI mostra onde o tempo vai.
etapa() { printf '[testar] %d min %02d s: %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$1"; }
etapa "dependências"
"$raiz/scripts/instalar-dependencias.sh" --testes
etapa "build comum"
# Informação de depuração só de linhas (-g1) nos builds daqui: basta para pilhas e perfis, e
# cada unidade com -g inteiro custa de 15 a 25% mais.
"$raiz/scripts/compilar.sh" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

etapa "build e testes sob ThreadSanitizer"
# As primitivas de concorrência, o estado do aplicativo, as filas do áudio, a pilha SIP (o endpoint
# e o seu strand) e o agente SIP também rodam sob ThreadSanitizer, num build de depuração (que
# confere a ordem de travas dos slots e os strands).
BRIVO_BUILD="$raiz/build-tsan" "$raiz/scripts/compilar.sh" -DBRIVO_TSAN=ON -DBRIVO_BENCH=OFF \
  -DBRIVO_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  --target testes_nucleo --target testes_app --target testes_midia --target testes_sip_pares \
  --target testes_sip_pilha --target testes_sip --target testes_sip_dialogo --target testes_midia_audio \
  --target brivo-tui-comandos
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for t in nucleo/testes_nucleo app/testes_app midia/testes_midia sip/pilha/testes_sip_pilha sip/testes_sip \
         sip/dialogo/testes_sip_dialogo; do
  "$raiz/build-tsan/tests/$t" --gtest_brief=1
done
# O driver inteiro sob TSan, registrando contra o kamailio: as tarefas do SIP na thread do runtime,
# os comandos chegando da thread principal. Um relatório derruba o driver, e o teste mostra o log
# dele.
"$raiz/build-tsan/tests/sip/testes_sip_pares" --gtest_brief=1 --gtest_filter='SipPeloDriver.*'
# Chamadas feitas e recebidas pelo driver contra kamailio, baresip e sipp, e a chamada
# estabelecida no próprio processo contra o sipp: a discagem, o toque, o atendimento e os
# pedidos no diálogo cruzam o strand do endpoint, os dos comandos e a thread da chamada. A mídia
# das chamadas abre o som, por isso com os serviços dos testes.
dbus-run-session -- "$raiz/scripts/servicos-de-teste.sh" \
  "$raiz/build-tsan/tests/sip/testes_sip_pares" --gtest_brief=1 \
  --gtest_filter='ChamadaPeloDriver.*:ChamadaComPainel.*:EntrantePeloDriver.*:ChamadaComSipp.*' </dev/null
# A mídia de uma chamada com o PulseAudio dos testes: a thread da chamada serve o laço do som.
dbus-run-session -- "$raiz/scripts/servicos-de-teste.sh" \
  "$raiz/build-tsan/tests/midia/testes_midia_audio" --gtest_brief=1 </dev/null
unset TSAN_OPTIONS

etapa "build sob AddressSanitizer: alvos de fuzz e testes do driver"
# Um build só com clang, AddressSanitizer e UndefinedBehaviorSanitizer, em -O1 como o libFuzzer
# recomenda: os alvos de fuzz (só eles e o que eles ligam entram no "all" desse build) e, sobre as
# mesmas bibliotecas, o driver com os testes que conversam com ele.
BRIVO_BUILD="$raiz/build-fuzz" "$raiz/scripts/compilar.sh" -DBRIVO_FUZZ=ON -DBRIVO_SANITIZAR=ON \
  -DBRIVO_SHELL=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" --target all --target testes_driver
export ASAN_OPTIONS="abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
"$raiz/build-fuzz/tests/driver/testes_driver" --gtest_brief=1
# As sementes de cada alvo, uma vez cada, sob os mesmos sanitizadores.
ctest --test-dir "$raiz/build-fuzz" -L sementes --output-on-failure
unset ASAN_OPTIONS UBSAN_OPTIONS

etapa "suíte pelo CTest"
cd "$raiz/build"
exec dbus-run-session -- "$raiz/scripts/servicos-de-teste.sh" \
  ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@" </dev/null
