# A mídia de uma chamada de ponta a ponta, pelos dispositivos virtuais do PulseAudio (rode
# dentro de scripts/servicos-de-teste.sh): CPU e memória contra o baresip, ritmo de envio,
# latência acrescentada em cada sentido e crescimento numa chamada longa com o par adiantado.
# E o custo por pacote das partes puras (buffer de jitter, envio, recepção).
# Usa os apoios dos testes (baresip, som virtual), que pedem o GoogleTest.
if(TARGET GTest::gtest)
  pkg_check_modules(PULSE_SIMPLES REQUIRED IMPORTED_TARGET libpulse-simple)
  brivo_bench(midia_chamada
    FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_chamada.cpp
           ${CMAKE_SOURCE_DIR}/tests/apoio/kamailio_processo.cpp
           ${CMAKE_SOURCE_DIR}/tests/apoio/baresip.cpp
           ${CMAKE_SOURCE_DIR}/tests/apoio/som_virtual.cpp
    DEPENDE brivo_midia brivo_plataforma PkgConfig::PULSE_SIMPLES GTest::gtest
    # As chamadas medidas duram minutos; a fumaça roda só o custo por pacote.
    FUMACA --benchmark_filter=BM_BufferJitter|BM_Envio|BM_Recepcao)
  target_compile_definitions(bench_midia_chamada PRIVATE BRIVO_DIR_BUILD="${CMAKE_BINARY_DIR}")
endif()
