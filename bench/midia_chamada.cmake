# A mídia de uma chamada de ponta a ponta, pelos dispositivos virtuais do PulseAudio (rode
# dentro de scripts/servicos-de-teste.sh): CPU e memória contra o baresip, ritmo de envio,
# latência acrescentada em cada sentido e crescimento numa chamada longa com o par adiantado.
# E o custo por pacote das partes puras (buffer de jitter, envio, recepção).
# Usa os apoios dos testes (baresip, som virtual), que pedem o GoogleTest.
if(TARGET brivo_apoio_testes)
  pkg_check_modules(PULSE_SIMPLES REQUIRED IMPORTED_TARGET libpulse-simple)
  brivo_bench(midia_chamada
    FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_chamada.cpp
    DEPENDE brivo_midia brivo_plataforma brivo_apoio_testes PkgConfig::PULSE_SIMPLES
    # As chamadas medidas duram minutos; a fumaça roda só o custo por pacote.
    FUMACA --benchmark_filter=BM_BufferJitter|BM_Envio|BM_Recepcao)
endif()
